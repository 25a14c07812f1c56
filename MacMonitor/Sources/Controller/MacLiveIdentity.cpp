#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"

#include "Core/Async/SerialWorker.h"
#include "Core/Async/SharedCompletion.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/UserDefaults.h"

namespace qv {

// The stores and the keychain over them, shared with the work under way. The worker runs one job at
// a time, so a save and a read never interleave.
struct MacLiveIdentity::Stores {
    Stores(std::shared_ptr<SecretStore> modernStore, std::shared_ptr<SecretStore> legacyStore)
        : modern(std::move(modernStore))
        , legacy(std::move(legacyStore))
        , keychain(*modern, *legacy) {}

    std::shared_ptr<SecretStore> modern;
    std::shared_ptr<SecretStore> legacy;
    MonitorKeychain keychain;
    // Worker only: the number of the last save a store took (0: none yet). A token saved then is the
    // one a read finds from then on (MonitorKeychain::save), so it replaced any token whose deletion
    // was owed when that save was asked.
    std::uint64_t lastSaved = 0;
};

// The deletions a read owes, as the main thread's record said when the read was asked. Taken there,
// so no work of the worker's own decides whether a removed device's token counts.
struct MacLiveIdentity::Owed {
    // The install is not marked yet: a token of an earlier install may still be stored.
    bool installToken = false;
    // A removal is pending: the removed device's token may still be stored.
    bool removedToken = false;
    // The number of the last removal asked by this identity (0: the pending one is older).
    std::uint64_t removalAsked = 0;
};

namespace {

QString liveLabel() {
    return QStringLiteral("Quorvale Internet Monitor");
}

MonitorTokenLookup lookupOf(const std::expected<std::optional<QString>, SecretStoreFailure>& loaded) {
    if (!loaded) {
        return std::unexpected(TokenStoreUnavailable{loaded.error().cause});
    }
    if (!*loaded || (*loaded)->isEmpty()) {
        return std::optional<QString>();
    }
    return *loaded;
}

// The private file store of the live identity, one for the whole program, so a reason it cannot be
// used is noted once however many readers meet it.
std::shared_ptr<FileSecretStore> liveFileStore() {
    static const auto store = std::make_shared<FileSecretStore>(
        FileSecretStore::standardFolder(), [](const QString& line) { MacLifecycleLog::note(line); });
    return store;
}

} // namespace

// What one read of the stores found.
struct MacLiveIdentity::StoreRead {
    MonitorTokenLookup answer = std::unexpected(TokenStoreUnavailable{});
    // The earlier install's token is gone from every store.
    bool installCleared = false;
    // The removed device's token is gone from every store.
    bool removalDone = false;
};

MacLiveIdentity::StoreRead MacLiveIdentity::readStores(Stores& stores, const Owed& owed) {
    StoreRead read;
    // Jobs run in the order asked: a save asked before this read has run, one asked after has not. A
    // save a store took replaced the token a deletion was owed for, and the deletion would take it.
    const bool savedSinceInstall = stores.lastSaved > 0;
    const bool savedSinceRemoval = stores.lastSaved > owed.removalAsked;
    // Until the earlier install's token is gone from every store, no token read can be trusted: the
    // deletion is tried again first.
    if (owed.installToken && !savedSinceInstall) {
        read.installCleared = MonitorDeviceRole::deleteToken(stores.keychain);
        if (!read.installCleared) {
            return read;
        }
    }
    // The device was removed: the token it had is never the current one, whether it is still stored
    // or not, and it goes as soon as its store answers.
    if (owed.removedToken && !savedSinceRemoval) {
        read.removalDone = MonitorDeviceRole::deleteToken(stores.keychain);
        read.answer = std::optional<QString>();
        return read;
    }
    read.answer = lookupOf(MonitorTokenStore(stores.keychain).load());
    return read;
}

MacLiveIdentity::MacLiveIdentity(std::shared_ptr<UserDefaults> defaults)
    : MacLiveIdentity(std::make_shared<SecretServiceStore>(liveLabel()), liveFileStore(), std::move(defaults),
                      storeThread()) {
}

MacLiveIdentity::MacLiveIdentity(std::shared_ptr<SecretStore> modern, std::shared_ptr<SecretStore> legacy,
                                 std::shared_ptr<UserDefaults> defaults, StoreWorker worker)
    : m_stores(std::make_shared<Stores>(std::move(modern), std::move(legacy)))
    , m_defaults(std::move(defaults))
    , m_role(std::make_shared<MonitorDeviceRole>(*m_defaults))
    , m_worker(worker ? std::move(worker)
                      : StoreWorker([](std::function<void()> work, std::function<void()> done) {
                            work();
                            done();
                        }))
    , m_known(std::make_shared<MonitorTokenLookup>(std::optional<QString>()))
    , m_refreshing(std::make_shared<bool>(false))
    , m_generation(std::make_shared<unsigned>(0)) {
    // The stores are first read at launch, on the worker (prepareForLaunch).
}

MacLiveIdentity::~MacLiveIdentity() = default;

void MacLiveIdentity::prepareForLaunch(std::function<void()> ready) {
    // The device role's launch preparation, its stores' part on the worker and its defaults' part
    // on the main thread; then the token, read on the worker too.
    struct Found {
        MonitorDeviceRole::LaunchCheck check;
        MonitorTokenLookup answer = std::unexpected(TokenStoreUnavailable{});
    };
    auto found = std::make_shared<Found>();
    found->check = m_role->launchCheckToMake();
    *m_refreshing = true;
    const unsigned generation = *m_generation;
    m_worker(
        [stores = m_stores, found] {
            auto& check = found->check;
            MonitorDeviceRole::checkForLaunch(stores->keychain, check);
            if (check.removalPending) {
                // The device was removed: the token it had is never the current one, whether it is
                // still stored or not, and it goes as soon as its store answers.
                found->answer = std::optional<QString>();
                return;
            }
            if (!check.installMarked && !check.cleared) {
                // Until the earlier install's token is gone from every store, no token read can be
                // trusted.
                return;
            }
            // Nothing changed the stores since the setup flag's token was read.
            const bool readAlready = check.flaggedToken && check.installMarked;
            found->answer =
                lookupOf(readAlready ? *check.flaggedToken : MonitorTokenStore(stores->keychain).load());
        },
        [known = m_known, refreshing = m_refreshing, generations = m_generation, generation, found,
         role = m_role, defaults = m_defaults, ready = std::move(ready)] {
            // The role writes to the defaults, kept alive here with it.
            (void)defaults;
            *refreshing = false;
            role->finishLaunch(found->check);
            if (*generations == generation) {
                *known = found->answer;
            }
            if (ready) {
                ready();
            }
        });
}

MacLiveIdentity::StoreWorker MacLiveIdentity::storeThread() {
    return
        [worker = std::make_shared<SerialWorker>()](std::function<void()> work, std::function<void()> done) {
            worker->run(std::move(work), std::move(done));
        };
}

MonitorTokenLookup MacLiveIdentity::token() const {
    return *m_known;
}

void MacLiveIdentity::refresh() {
    if (*m_refreshing) {
        return;
    }
    *m_refreshing = true;
    const Owed owed{!m_role->isInstallMarked(), m_role->isRemovalPending(), m_removalAsked};
    auto read = std::make_shared<StoreRead>();
    const unsigned generation = *m_generation;
    m_worker([stores = m_stores, owed, read] { *read = readStores(*stores, owed); },
             [known = m_known, refreshing = m_refreshing, generations = m_generation, generation, read,
              role = m_role, defaults = m_defaults] {
                 *refreshing = false;
                 if (read->installCleared) {
                     defaults->setBoolean(MonitorDeviceRole::installMarkerKey(), true);
                 }
                 // A removal or a pairing since the read began has its own say about the marker.
                 if (*generations == generation) {
                     if (read->removalDone) {
                         role->removalDone();
                     }
                     *known = read->answer;
                 }
             });
}

QCoro::Task<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>
MacLiveIdentity::didRegister(QString monitorID, QString name, QString token) {
    auto saved = std::make_shared<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>(
        std::unexpected(SecretStoreFailure{}));
    SharedCompletion<> finished;
    const std::uint64_t change = ++m_changesAsked;
    m_worker(
        [stores = m_stores, token, saved, change] {
            *saved = MonitorDeviceRole::saveToken(stores->keychain, token);
            if (*saved) {
                // The new token replaced the removed device's token, or shadows it until it does.
                stores->lastSaved = change;
            }
        },
        [finished]() mutable { finished.set(); });
    // The identity may be gone when the work ends: only what the frame holds is used after it.
    const auto role = m_role;
    const auto defaults = m_defaults;
    const auto stores = m_stores;
    const auto known = m_known;
    const auto generations = m_generation;
    co_await finished;
    if (*saved) {
        ++*generations;
        *known = std::optional<QString>(token);
        role->recordRegistration(monitorID, name);
    }
    co_return *saved;
}

void MacLiveIdentity::forget() {
    const unsigned generation = ++*m_generation;
    *m_known = std::optional<QString>();
    // The removal is pending until the token is gone: should its store not answer now, the token is
    // never read as current again, and every later read tries the deletion again.
    m_role->clearRegistration();
    m_removalAsked = ++m_changesAsked;
    auto deleted = std::make_shared<bool>(false);
    m_worker([stores = m_stores, deleted] { *deleted = MonitorDeviceRole::deleteToken(stores->keychain); },
             [generations = m_generation, generation, deleted, role = m_role, defaults = m_defaults] {
                 if (*deleted && *generations == generation) {
                     role->removalDone();
                 }
             });
}

} // namespace qv
