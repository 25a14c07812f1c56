#pragma once

#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <expected>
#include <optional>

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
    // Set while the token of a removed device may still be stored (its store could not be reached
    // when the device was removed): until that token is gone, no stored token counts as current.
    static QString removalPendingKey() { return QStringLiteral("quorvale.monitor.removalPending"); }

    // The keychain and the defaults must outlive the role.
    MonitorDeviceRole(MonitorKeychain& keychain, UserDefaults& defaults);

    bool isInstallMarked() const;
    bool isRemovalPending() const;

    // At every launch, before anything reads the token: clears a setup flag whose token vanished,
    // and on the first launch of a fresh install drops a token left over from an earlier install.
    // A token that cannot be read now keeps the setup flag: an unreachable store is not "no token".
    // The install marker is set only once the old token is gone from every store. A removal still
    // pending is tried again first. In three steps, so the stores' part runs on a worker thread and
    // the defaults' parts on the main thread: what the stores are to be asked (launchCheckToMake),
    // asking them (checkForLaunch), and what their answers change (finishLaunch).
    struct LaunchCheck {
        bool removalPending = false;
        bool setupIntent = false;
        bool installMarked = false;
        // The token read for a set setup flag; absent when the flag was not set.
        std::optional<std::expected<std::optional<QString>, SecretStoreFailure>> flaggedToken;
        // The earlier install's token is gone from every store (when the marker was not set).
        bool cleared = false;
        // The removed device's token is gone from every store (when a removal was pending).
        bool removed = false;
    };
    LaunchCheck launchCheckToMake() const;
    static void checkForLaunch(MonitorKeychain& keychain, LaunchCheck& check);
    void finishLaunch(const LaunchCheck& check);

    // After a completed pairing: keeps the token (saying which store took it), forgets the
    // remembered home router, and keeps the monitor's identity and name. When the token could not be
    // saved in either store, nothing is changed and the failure is returned: the pairing has not
    // succeeded.
    std::expected<MonitorKeychain::Holder, SecretStoreFailure>
    didRegister(const QString& monitorID, const QString& name, const QString& token);

    // After the device was removed: deletes the token and the identity, and clears the setup flag.
    // Says whether the token is gone from every store; when it is not, the removal stays pending.
    bool forget();

    // The two halves of didRegister and forget, for callers that run the keychain's part on a
    // worker thread and the defaults' part on the main thread. `clearRegistration` marks the removal
    // pending before the token is deleted; `removalDone` ends it once the token is gone.
    static std::expected<MonitorKeychain::Holder, SecretStoreFailure> saveToken(MonitorKeychain& keychain,
                                                                                const QString& token);
    static bool deleteToken(MonitorKeychain& keychain);
    void recordRegistration(const QString& monitorID, const QString& name);
    void clearRegistration();
    void removalDone();

private:
    bool deleteToken();

    MonitorKeychain& m_keychain;
    MonitorTokenStore m_tokens;
    UserDefaults& m_defaults;
};

} // namespace qv
