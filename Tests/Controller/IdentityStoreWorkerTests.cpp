#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/Linux/SecretServiceStore.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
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
        &MacLiveIdentity::runOnWorker);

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

} // namespace
} // namespace qv::test
