#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/FakeSecretStore.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

// The exit codes of the child process below.
enum Outcome : int {
    passed = 0,
    noBus = 2,
    loopStalled = 3,
    wrongStore = 4,
    quitWaited = 5,
    nameNotTaken = 6,
};

// A Secret Service that answers nothing for a long time (a keyring waiting for its password): the
// identity's store work runs on a worker, so the main loop keeps serving timers, the store's time
// limit turns the wait into "unavailable" (the pairing's token then goes to the file store), and a
// quit asked for meanwhile ends the loop at once.
int runAgainstASlowSecretService() {
    auto bus = PrivateBus::start();
    if (!bus) {
        return noBus;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", (*bus)->address().toLocal8Bit());
    constexpr auto storeLimit = 4s;
    QTemporaryDir folder;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    MacLiveIdentity identity(
        std::make_shared<SecretServiceStore>(u"Quorvale Internet Monitor (test)"_s,
                                             SecretServiceStore::Limits{storeLimit, storeLimit}),
        std::make_shared<FileSecretStore>(folder.filePath(u"secrets"_s)), defaults,
        MacLiveIdentity::storeThread());

    std::atomic<bool> release{false};
    FakeBusServer server((*bus)->address());
    server.serve(u"/org/freedesktop/secrets"_s, [&release](const QDBusMessage& call) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        return std::optional(call.createErrorReply(u"org.freedesktop.DBus.Error.Failed"_s, u"too late"_s));
    });
    server.setProperties(u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service"_s, {}, false);
    if (!server.ownName(u"org.freedesktop.secrets"_s)) {
        return nameNotTaken;
    }
    const auto finish = [&](int outcome) {
        release = true;
        return outcome;
    };

    // A pairing's save while the service does not answer.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start(20ms);
    auto saved =
        std::make_shared<std::optional<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>>();
    startTask([&identity, saved]() -> QCoro::Task<> {
        *saved = co_await identity.didRegister(u"mon-1"_s, u"Home"_s, u"new-token"_s);
    });
    spinUntil([&] { return saved->has_value(); }, 30s);
    ticker.stop();
    if (!saved->has_value() || !**saved || ***saved != MonitorKeychain::Holder::legacy ||
        !identity.hasToken() || identity.token()->value() != u"new-token"_s) {
        return finish(wrongStore);
    }
    // The loop ran all along: a blocked loop would have counted one tick at most.
    if (ticks < 10) {
        return finish(loopStalled);
    }

    // A read under way when the person quits: the loop ends without waiting for it.
    identity.refresh();
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer::singleShot(50ms, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    if (elapsed.elapsed() >= std::chrono::duration_cast<std::chrono::milliseconds>(storeLimit).count()) {
        return finish(quitWaited);
    }
    return finish(passed);
}

// Run in a fresh process: a process keeps the session bus it first reached.
TEST(IdentityStoreWorkerDeathTest, ASlowSecretServiceNeverHoldsUpTheMainLoop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    }
    // The worker may still wait for the service: the child leaves without running destructors.
    EXPECT_EXIT(std::_Exit(runAgainstASlowSecretService()), ::testing::ExitedWithCode(passed), "");
}

// A secret store in memory whose calls wait at a gate while it is closed: a test holds the store
// worker inside a job and asks for more work meanwhile. Safe to use from the worker and the test.
class GatedSecretStore : public SecretStore {
    // Runs `call` once the gate is open.
    template <typename Call>
    auto pass(Call call) {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.wait(lock, [this] { return m_open; });
        --m_held;
        return call();
    }

public:
    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override {
        return pass([&] { return m_store.read(service, account); });
    }
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override {
        return pass([&] { return m_store.add(service, account, secret); });
    }
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override {
        return pass([&] { return m_store.remove(service, account); });
    }

    void close() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // How many calls wait at the gate now.
    int held() const {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }
    void setUnavailable(bool unavailable) {
        const std::lock_guard lock(m_mutex);
        m_store.unavailable = unavailable;
    }
    std::optional<std::string> token() const {
        const std::lock_guard lock(m_mutex);
        const auto item = m_store.item(MonitorTokenStore::service(), MonitorTokenStore::account());
        return item ? std::optional(item->toStdString()) : std::nullopt;
    }
    void putToken(const QByteArray& token) {
        const std::lock_guard lock(m_mutex);
        m_store.put(MonitorTokenStore::service(), MonitorTokenStore::account(), token);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_held = 0;
    FakeSecretStore m_store;
};

// Serves the loop until `condition` holds, at most 10 seconds; says whether it holds. Checks often,
// as the tests below wait many times.
bool serveUntil(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(100us);
    }
    return true;
}

std::string describe(const MonitorTokenLookup& lookup) {
    if (!lookup) {
        return "unavailable";
    }
    return lookup->has_value() ? "token " + (*lookup)->toStdString() : "no token";
}

// The live identity over the threaded store worker; its keyring is gated, its file store is not. It
// counts the jobs asked of the worker and the answers that reached the main thread, so a test waits
// until every job has ended.
struct GatedIdentityRig {
    GatedIdentityRig() {
        defaults->setBoolean(MonitorDeviceRole::installMarkerKey(), true);
        auto counted = [thread = MacLiveIdentity::storeThread(), asked = asked,
                        answered = answered](std::function<void()> work, std::function<void()> done) {
            ++*asked;
            thread(std::move(work), [done = std::move(done), answered] {
                done();
                ++*answered;
            });
        };
        identity = std::make_unique<MacLiveIdentity>(keyring, file, defaults, counted);
    }
    ~GatedIdentityRig() {
        // A job held when a check failed ends before the test does.
        keyring->open();
        settle();
    }

    // Waits until every job asked so far has answered on the main thread.
    bool settle() {
        return serveUntil([this] { return *answered == *asked; });
    }
    void launch() {
        bool ready = false;
        identity->prepareForLaunch([&ready] { ready = true; });
        ASSERT_TRUE(settle());
        ASSERT_TRUE(ready);
    }
    // Launches a computer paired in an earlier run, with `token` in the keyring.
    void launchPaired(const QByteArray& token) {
        keyring->putToken(token);
        defaults->setBoolean(MonitorDeviceRole::setupIntentKey(), true);
        launch();
    }
    // Waits until `count` calls wait at the keyring's gate.
    bool held(int count) {
        return serveUntil([this, count] { return keyring->held() == count; });
    }
    // A pairing that keeps `token`, its save asked now; its answer comes in the result.
    std::shared_ptr<std::optional<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>>
    pair(QString token) {
        using Saved = std::expected<MonitorKeychain::Holder, SecretStoreFailure>;
        auto saved = std::make_shared<std::optional<Saved>>();
        auto pairing = std::make_shared<QCoro::Task<Saved>>(
            identity->didRegister(u"mon-2"_s, u"Home"_s, std::move(token)));
        startTask([pairing, saved]() -> QCoro::Task<> { *saved = co_await std::move(*pairing); });
        return saved;
    }
    // Once the keyring's gate is open: the pairing asked as `saved` kept "new-token", in the keyring
    // and as the current token, also when read back from the stores.
    void expectNewTokenKept(
        const std::shared_ptr<std::optional<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>>&
            saved) {
        ASSERT_TRUE(settle());
        ASSERT_TRUE(serveUntil([&] { return saved->has_value(); }));
        ASSERT_TRUE(**saved);
        EXPECT_EQ(keyring->token(), "new-token");
        EXPECT_EQ(describe(identity->token()), "token new-token");

        identity->refresh();
        ASSERT_TRUE(settle());
        EXPECT_EQ(describe(identity->token()), "token new-token") << "read back from the stores";
    }
    bool removalPending() const {
        return defaults->boolean(MonitorDeviceRole::removalPendingKey()).value_or(false);
    }

    std::shared_ptr<GatedSecretStore> keyring = std::make_shared<GatedSecretStore>();
    std::shared_ptr<FakeSecretStore> file = std::make_shared<FakeSecretStore>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    std::shared_ptr<int> answered = std::make_shared<int>(0);
    std::unique_ptr<MacLiveIdentity> identity;
};

// Work run out of order would show only on some runs (threads are scheduled as they come), so each
// order below is asked for this many times.
constexpr int rounds = 1000;

// The computer is removed while its keyring is slow, and the token is read again right after (the
// engine's token provider reads before each request): the read waits for the removal's deletion and
// never takes the removed computer's token for the current one.
TEST(IdentityStoreOrder, AReadAskedAfterARemovalNeverTakesTheRemovedToken) {
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        GatedIdentityRig rig;
        rig.launchPaired("old-token");
        ASSERT_EQ(describe(rig.identity->token()), "token old-token");

        rig.keyring->close();
        rig.identity->forget();
        rig.identity->refresh();
        ASSERT_TRUE(rig.held(1));
        rig.keyring->open();
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(describe(rig.identity->token()), "no token");
        EXPECT_EQ(rig.keyring->token(), std::nullopt);
        EXPECT_FALSE(rig.removalPending());
    }
}

// A new pairing while the removal of the computer still waits for the keyring: the removal deletes
// the removed computer's token first, then the pairing's save keeps the new one.
TEST(IdentityStoreOrder, APairingAskedWhileARemovalWaitsKeepsItsToken) {
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        GatedIdentityRig rig;
        rig.launchPaired("old-token");

        rig.keyring->close();
        rig.identity->forget();
        auto saved = rig.pair(u"new-token"_s);
        ASSERT_TRUE(rig.held(1));
        rig.keyring->open();
        rig.expectNewTokenKept(saved);
        EXPECT_FALSE(rig.removalPending());
    }
}

// A deletion still owed when a pairing's save is asked (the keyring could not delete the token of a
// removed computer, or of an earlier install, when asked): a read asked while the save waits runs
// after it and keeps the new token, which replaced the one that was owed.
TEST(IdentityStoreOrder, AReadAskedWhileAPairingSavesKeepsTheNewToken) {
    struct Case {
        const char* name;
        std::function<void(InMemoryUserDefaults&)> owe;
    };
    const Case cases[] = {
        {"a removed computer's token",
         [](InMemoryUserDefaults& defaults) {
             defaults.setBoolean(MonitorDeviceRole::removalPendingKey(), true);
         }},
        {"an earlier install's token",
         [](InMemoryUserDefaults& defaults) {
             defaults.setBoolean(MonitorDeviceRole::installMarkerKey(), false);
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        GatedIdentityRig rig;
        rig.keyring->putToken("old-token");
        row.owe(*rig.defaults);
        // The keyring is locked at launch: the deletion stays owed.
        rig.keyring->setUnavailable(true);
        rig.launch();
        rig.keyring->setUnavailable(false);

        rig.keyring->close();
        auto saved = rig.pair(u"new-token"_s);
        ASSERT_TRUE(rig.held(1));
        rig.identity->refresh();
        rig.keyring->open();
        rig.expectNewTokenKept(saved);
        EXPECT_FALSE(rig.removalPending());
        EXPECT_EQ(rig.defaults->boolean(MonitorDeviceRole::installMarkerKey()), true);
    }
}

// A pairing asked with texts that live only as long as the call (a caller's temporaries), whose save
// ends long after them: the token it keeps and the identity and name it records are the ones given.
TEST(IdentityPairing, KeepsTheTextsItWasGivenAfterTheCallersCopiesAreGone) {
    GatedIdentityRig rig;
    rig.launch();
    rig.keyring->close();
    // Made at run time, so each text's characters are freed with the temporary that holds them.
    auto pairing = rig.identity->didRegister(QString::fromUtf8("mon-3"), QString::fromUtf8("Küche"),
                                             QString::fromUtf8("given-token"));
    ASSERT_TRUE(rig.held(1));
    rig.keyring->open();
    const auto saved = runCoroutine(std::move(pairing));
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(saved->has_value()) << saved->error().reason.toStdString();
    EXPECT_EQ(rig.keyring->token(), "given-token");
    EXPECT_EQ(describe(rig.identity->token()), "token given-token");
    EXPECT_EQ(rig.defaults->text(MonitorDeviceRole::monitorIDKey()), u"mon-3"_s);
    EXPECT_EQ(rig.defaults->text(MonitorDeviceRole::monitorNameKey()), u"Küche"_s);
}

} // namespace
} // namespace qv::test
