#pragma once

#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"

#include <functional>
#include <memory>

namespace qv {

class MonitorDeviceRole;
class SecretStore;
class UserDefaults;

// The identity kept in the keychain (the Secret Service, else a file of the user's) and the user
// defaults. The stores are read and written by a store worker, away from the main thread; the
// defaults and the last answer live on the main thread.
class MacLiveIdentity : public MacMonitorIdentity {
public:
    // Runs `work` (which may block on the stores) and then `done` on the main thread.
    using StoreWorker = std::function<void(std::function<void()> work, std::function<void()> done)>;

    // The live stores: the desktop's Secret Service, and the private file store as fallback; the
    // stores' work runs on a thread of its own.
    explicit MacLiveIdentity(std::shared_ptr<UserDefaults> defaults);
    // Given stores (tests), kept for the life of the identity. Without a worker the stores' work
    // runs at once on the caller's thread.
    MacLiveIdentity(std::shared_ptr<SecretStore> modern, std::shared_ptr<SecretStore> legacy,
                    std::shared_ptr<UserDefaults> defaults, StoreWorker worker = {});
    ~MacLiveIdentity() override;

    // Runs store work on a new thread and `done` through the main loop afterwards.
    static void runOnWorker(std::function<void()> work, std::function<void()> done);

    void prepareForLaunch(std::function<void()> ready) override;
    MonitorTokenLookup token() const override;
    void refresh() override;
    QCoro::Task<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>
    didRegister(const QString& monitorID, const QString& name, const QString& token) override;
    void forget() override;

private:
    struct Stores;
    struct StoreRead;

    // Reads the token from the stores, on the calling thread, under their lock: first the deletions
    // still owed (the earlier install's token when the install is not marked yet, the removed
    // device's token while its removal is pending), then the token.
    static StoreRead readStores(Stores& stores, bool installMarked);

    std::shared_ptr<Stores> m_stores;
    std::shared_ptr<UserDefaults> m_defaults;
    // Shared with the store work under way, which uses the defaults (kept alive with it) at its end.
    std::shared_ptr<MonitorDeviceRole> m_role;
    StoreWorker m_worker;
    // The last answer; shared with the work under way, which may end after the identity.
    std::shared_ptr<MonitorTokenLookup> m_known;
    std::shared_ptr<bool> m_refreshing;
    // Counts the changes made here; a read begun before a change does not overwrite its answer.
    std::shared_ptr<unsigned> m_generation;
};

} // namespace qv
