#pragma once

#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"

#include <memory>

namespace qv {

class MonitorDeviceRole;
class MonitorKeychain;
class SecretStore;
class UserDefaults;

// The identity kept in the keychain (the Secret Service, else a file of the user's) and the user
// defaults. Holds no token: every read goes to the store.
class MacLiveIdentity : public MacMonitorIdentity {
public:
    // The live stores: the desktop's Secret Service, and the private file store as fallback.
    explicit MacLiveIdentity(std::shared_ptr<UserDefaults> defaults);
    // Given stores (tests). They are kept for the life of the identity.
    MacLiveIdentity(std::shared_ptr<SecretStore> modern, std::shared_ptr<SecretStore> legacy,
                    std::shared_ptr<UserDefaults> defaults);
    ~MacLiveIdentity() override;

    // At start, before the live dependency bundle is built: prepares the stored identity over the
    // live stores and the standard defaults (drops a token left over from an earlier install and
    // clears a stale setup flag).
    static void prepareForLaunch();

    MonitorTokenLookup token() const override;
    std::expected<void, SecretStoreFailure> didRegister(const QString& monitorID, const QString& name,
                                                        const QString& token) override;
    void forget() override;

    // The device role over the same stores, for the launch-time preparation.
    MonitorDeviceRole& role() { return *m_role; }

private:
    std::shared_ptr<SecretStore> m_modern;
    std::shared_ptr<SecretStore> m_legacy;
    std::shared_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MonitorKeychain> m_keychain;
    std::unique_ptr<MonitorDeviceRole> m_role;
};

} // namespace qv
