#pragma once

#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <expected>

namespace qv {

// The device's identity on this computer: the token in the keychain and a few flags and names in
// the user defaults. Three moments change it: every launch, a completed pairing and the removal of
// the device. Main thread only.
class MonitorDeviceRole {
public:
    static QString setupIntentKey() { return QStringLiteral("quorvale.monitor.setupIntent"); }
    static QString installMarkerKey() { return QStringLiteral("quorvale.monitor.installMarker"); }
    static QString homeRouterKey() { return QStringLiteral("quorvale.monitor.homeRouter"); }
    static QString monitorIDKey() { return QStringLiteral("quorvale.monitor.id"); }
    static QString monitorNameKey() { return QStringLiteral("quorvale.monitor.name"); }

    // The keychain and the defaults must outlive the role.
    MonitorDeviceRole(MonitorKeychain& keychain, UserDefaults& defaults);

    // At every launch, before anything reads the token: clears a setup flag whose token vanished,
    // and on the first launch of a fresh install drops a token left over from an earlier install.
    // A token that cannot be read now keeps the setup flag: an unreachable store is not "no token".
    void prepareForLaunch();

    // After a completed pairing: keeps the token, forgets the remembered home router, and keeps the
    // monitor's identity and name. When the token could not be saved in either store, nothing is
    // changed and the failure is returned: the pairing has not succeeded.
    std::expected<void, SecretStoreFailure> didRegister(const QString& monitorID, const QString& name,
                                                        const QString& token);

    // After the device was removed: deletes the token and the identity, and clears the setup flag.
    void forget();

private:
    void deleteToken();

    MonitorKeychain& m_keychain;
    MonitorTokenStore m_tokens;
    UserDefaults& m_defaults;
};

} // namespace qv
