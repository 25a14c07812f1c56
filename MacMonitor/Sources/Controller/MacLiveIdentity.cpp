#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"

#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/JsonFileUserDefaults.h"
#include "Platform/Linux/LibsecretSecretStore.h"
#include "Platform/UserDefaults.h"

namespace qv {

MacLiveIdentity::MacLiveIdentity(std::shared_ptr<UserDefaults> defaults)
    : MacLiveIdentity(std::make_shared<LibsecretSecretStore>(QStringLiteral("Quorvale Internet Monitor")),
                      std::make_shared<FileSecretStore>(FileSecretStore::standardFolder()),
                      std::move(defaults)) {
}

MacLiveIdentity::MacLiveIdentity(std::shared_ptr<SecretStore> modern, std::shared_ptr<SecretStore> legacy,
                                 std::shared_ptr<UserDefaults> defaults)
    : m_modern(std::move(modern))
    , m_legacy(std::move(legacy))
    , m_defaults(std::move(defaults))
    , m_keychain(std::make_unique<MonitorKeychain>(*m_modern, *m_legacy))
    , m_role(std::make_unique<MonitorDeviceRole>(*m_keychain, *m_defaults)) {
}

MacLiveIdentity::~MacLiveIdentity() = default;

void MacLiveIdentity::prepareForLaunch() {
    MacLiveIdentity identity(std::make_shared<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath()));
    identity.role().prepareForLaunch();
}

MonitorTokenLookup MacLiveIdentity::token() const {
    const auto loaded = MonitorTokenStore(*m_keychain).load();
    if (!loaded) {
        return std::unexpected(TokenStoreUnavailable{});
    }
    if (!*loaded || (*loaded)->isEmpty()) {
        return std::optional<QString>();
    }
    return *loaded;
}

std::expected<void, SecretStoreFailure>
MacLiveIdentity::didRegister(const QString& monitorID, const QString& name, const QString& token) {
    return m_role->didRegister(monitorID, name, token);
}

void MacLiveIdentity::forget() {
    m_role->forget();
}

} // namespace qv
