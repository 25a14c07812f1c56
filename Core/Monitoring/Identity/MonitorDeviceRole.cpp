#include "Core/Monitoring/Identity/MonitorDeviceRole.h"

#include "Core/Monitoring/Identity/MonitorTokenStore.h"

#include <QtGlobal>

namespace qv {

MonitorDeviceRole::MonitorDeviceRole(UserDefaults& defaults)
    : m_defaults(defaults) {
}

MonitorDeviceRole::LaunchCheck MonitorDeviceRole::launchCheckToMake() const {
    LaunchCheck check;
    check.removalPending = isRemovalPending();
    check.setupIntent = m_defaults.boolean(setupIntentKey()).value_or(false);
    check.installMarked = isInstallMarked();
    return check;
}

void MonitorDeviceRole::checkForLaunch(MonitorKeychain& keychain, LaunchCheck& check) {
    if (check.removalPending) {
        check.removed = deleteToken(keychain);
    }
    if (check.setupIntent) {
        check.flaggedToken = MonitorTokenStore(keychain).load();
    }
    if (!check.installMarked) {
        check.cleared = deleteToken(keychain);
    }
}

void MonitorDeviceRole::finishLaunch(const LaunchCheck& check) {
    if (check.removalPending && check.removed) {
        removalDone();
    }
    if (check.flaggedToken) {
        const auto& token = *check.flaggedToken;
        if (!token) {
            qWarning("device role: the token cannot be read now; keeping the setup flag: %s",
                     qUtf8Printable(token.error().reason));
        } else if (!*token) {
            m_defaults.setBoolean(setupIntentKey(), false);
        }
    }
    // The marker waits until the earlier install's token is gone from every store; until then every
    // launch tries again.
    if (!check.installMarked && check.cleared) {
        m_defaults.setBoolean(installMarkerKey(), true);
    }
}

bool MonitorDeviceRole::isInstallMarked() const {
    return m_defaults.boolean(installMarkerKey()).value_or(false);
}

bool MonitorDeviceRole::isRemovalPending() const {
    return m_defaults.boolean(removalPendingKey()).value_or(false);
}

std::expected<MonitorKeychain::Holder, SecretStoreFailure>
MonitorDeviceRole::saveToken(MonitorKeychain& keychain, const QString& token) {
    return keychain.save(token.toUtf8(), MonitorTokenStore::service(), MonitorTokenStore::account());
}

void MonitorDeviceRole::recordRegistration(const QString& monitorID, const QString& name) {
    m_defaults.remove(homeRouterKey());
    m_defaults.setText(monitorIDKey(), monitorID);
    m_defaults.setText(monitorNameKey(), name);
    m_defaults.setBoolean(setupIntentKey(), true);
    // The saved token replaced any older copy in the preferred store, or sits in the fallback store,
    // which is read first: no token of an earlier install can stand in for it any more.
    m_defaults.setBoolean(installMarkerKey(), true);
    // Likewise the token of a removed device.
    m_defaults.remove(removalPendingKey());
}

void MonitorDeviceRole::clearRegistration() {
    // Written before the token is deleted, so a program that ends in between still knows the token
    // it may find is not current.
    m_defaults.setBoolean(removalPendingKey(), true);
    m_defaults.remove(homeRouterKey());
    m_defaults.remove(monitorIDKey());
    m_defaults.remove(monitorNameKey());
    m_defaults.setBoolean(setupIntentKey(), false);
}

void MonitorDeviceRole::removalDone() {
    m_defaults.remove(removalPendingKey());
}

bool MonitorDeviceRole::deleteToken(MonitorKeychain& keychain) {
    if (auto removed = keychain.remove(MonitorTokenStore::service(), MonitorTokenStore::account());
        !removed) {
        qWarning("device role: the token could not be deleted from every store: %s",
                 qUtf8Printable(removed.error().reason));
        return false;
    }
    return true;
}

} // namespace qv
