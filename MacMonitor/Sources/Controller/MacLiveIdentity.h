#pragma once

#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

class MonitorDeviceRole;
class SecretStore;
class UserDefaults;

// The identity kept in the keychain (the Secret Service, else a file of the user's) and the user
// defaults. The stores are read and written by a store worker, away from the main thread, one job at
// a time in the order asked; the defaults and the last answer live on the main thread.
class MacLiveIdentity : public MacMonitorIdentity {
public:
    // Runs `work` (which may block on the stores) and then `done` on the main thread. A worker runs
    // the jobs one at a time, in the order they were asked for, and their `done`s in the same order.
    using StoreWorker = std::function<void(std::function<void()> work, std::function<void()> done)>;

    // The live stores: the desktop's Secret Service, and the private file store as fallback; the
    // stores' work runs on a thread of its own (storeThread).
    explicit MacLiveIdentity(std::shared_ptr<UserDefaults> defaults);
    // Given stores (tests), kept for the life of the identity. Without a worker the stores' work
    // runs at once on the caller's thread.
    MacLiveIdentity(std::shared_ptr<SecretStore> modern, std::shared_ptr<SecretStore> legacy,
                    std::shared_ptr<UserDefaults> defaults, StoreWorker worker = {});
    ~MacLiveIdentity() override;

    // A worker with one thread of its own, kept while a copy of the worker is (SerialWorker): the
    // jobs asked of it before the identity went still run. At quit the process ends without waiting
    // for it, as the keyring may never answer; a removal is noted in the defaults before its job is
    // asked, so what a job left undone is done at the next launch.
    static StoreWorker storeThread();

    void prepareForLaunch(std::function<void()> ready) override;
    MonitorTokenLookup token() const override;
    void refresh() override;
    QCoro::Task<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>
    didRegister(QString monitorID, QString name, QString token) override;
    void forget() override;

private:
    struct Stores;
    struct Owed;
    struct StoreRead;

    // Reads the token from the stores, on the worker: first the deletions still owed (the earlier
    // install's token when the install is not marked yet, the removed device's token while its
    // removal is pending), then the token.
    static StoreRead readStores(Stores& stores, const Owed& owed);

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
    // The saves and removals asked for, numbered in the order asked, and the number of the last
    // removal (0: none asked by this identity; a removal still pending is older than every job).
    std::uint64_t m_changesAsked = 0;
    std::uint64_t m_removalAsked = 0;
};

} // namespace qv
