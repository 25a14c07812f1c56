#pragma once

#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <expected>
#include <optional>

namespace qv {

// The device's identity on this computer: the token in the keychain and a few flags and names in
// the user defaults. Three moments change it: every launch, a completed pairing and the removal of
// the device. Main thread only, but for the static steps that take the keychain, which may block on
// the stores and run on a worker thread.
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

    // The defaults must outlive the role.
    explicit MonitorDeviceRole(UserDefaults& defaults);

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

    // A completed pairing, in two halves: the keychain's part (run on a worker thread) keeps the
    // token, saying which store took it, or fails when neither store could take it, and then nothing
    // is to be changed: the pairing has not succeeded. The defaults' part (on the main thread), once
    // the token is kept, forgets the remembered home router and keeps the monitor's identity and
    // name.
    static std::expected<MonitorKeychain::Holder, SecretStoreFailure> saveToken(MonitorKeychain& keychain,
                                                                                const QString& token);
    void recordRegistration(const QString& monitorID, const QString& name);

    // The removal of the device, in three steps: `clearRegistration` forgets the identity, clears
    // the setup flag and marks the removal pending; `deleteToken` (on a worker thread) then says
    // whether the token is gone from every store, and `removalDone` ends the pending removal once it
    // is. A removal whose token could not be deleted stays pending, and later reads and launches try
    // again.
    void clearRegistration();
    static bool deleteToken(MonitorKeychain& keychain);
    void removalDone();

private:
    UserDefaults& m_defaults;
};

} // namespace qv
