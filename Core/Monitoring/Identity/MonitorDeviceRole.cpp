#include "Core/Monitoring/Identity/MonitorDeviceRole.h"

#include <QtGlobal>

namespace qv {

MonitorDeviceRole::MonitorDeviceRole(MonitorKeychain& keychain, UserDefaults& defaults)
    : m_keychain(keychain)
    , m_tokens(keychain)
    , m_defaults(defaults) {
}

void MonitorDeviceRole::prepareForLaunch() {
    if (m_defaults.boolean(setupIntentKey()).value_or(false)) {
        const auto token = m_tokens.load();
        if (!token) {
            qWarning("device role: the token cannot be read now; keeping the setup flag: %s",
                     qUtf8Printable(token.error().reason));
        } else if (!*token) {
            m_defaults.setBoolean(setupIntentKey(), false);
        }
    }
    if (!m_defaults.boolean(installMarkerKey()).value_or(false)) {
        deleteToken();
        m_defaults.setBoolean(installMarkerKey(), true);
    }
}

std::expected<void, SecretStoreFailure>
MonitorDeviceRole::didRegister(const QString& monitorID, const QString& name, const QString& token) {
    if (auto saved =
            m_keychain.save(token.toUtf8(), MonitorTokenStore::service(), MonitorTokenStore::account());
        !saved) {
        return saved;
    }
    m_defaults.remove(homeRouterKey());
    m_defaults.setText(monitorIDKey(), monitorID);
    m_defaults.setText(monitorNameKey(), name);
    m_defaults.setBoolean(setupIntentKey(), true);
    return {};
}

void MonitorDeviceRole::forget() {
    deleteToken();
    m_defaults.remove(homeRouterKey());
    m_defaults.remove(monitorIDKey());
    m_defaults.remove(monitorNameKey());
    m_defaults.setBoolean(setupIntentKey(), false);
}

void MonitorDeviceRole::deleteToken() {
    if (auto removed = m_keychain.remove(MonitorTokenStore::service(), MonitorTokenStore::account());
        !removed) {
        qWarning("device role: the token could not be deleted from every store: %s",
                 qUtf8Printable(removed.error().reason));
    }
}

} // namespace qv
