/*
 * Runs `DBusCopyChannel` against a private session bus, with two channels on separate connections
 * standing for two copies: "here" under this process's pid, "there" under pid 1. The tests cover
 * notification delivery, including notifications posted before observing, launch news filtered by
 * the process that sends it, Activate and Reopen calls made by a separate `dbus-send` process, and
 * a channel built on a connection that does not exist. `SetUp` skips a test when no private bus
 * can be started.
 */
#include "Platform/Linux/DBusCopyChannel.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// The prefix from which `copyName` builds each copy's bus name together with its pid.
const QString prefix = QStringLiteral("com.Quorvale.Orlenta.MacMonitor");
// The only notification name each channel is built to pass on.
const QString showSetup = QStringLiteral("com.quorvale.monitor.showSetup");

// Two copies on a bus of their own: this process is "here"; "there" poses as process 1 (a bus name
// only; what it sends still comes from this process).
class CopyChannelOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(started);
        bus = std::move(*started);
        // Each channel gets its own connection to the same private bus, as two processes would.
        here = std::make_unique<DBusCopyChannel>(bus->connect(), prefix, ::getpid(), QStringList{showSetup});
        there = std::make_unique<DBusCopyChannel>(bus->connect(), prefix, 1, QStringList{showSetup});
    }

    // Calls `method` of copy `pid` from outside this process, as another program would.
    int callFromOutside(qint64 pid, const QString& method) {
        // Runs `dbus-send` with the private bus as its session bus, targeting the copy's bus name,
        // object path and method; returns its exit code, or -1 if it has not ended within 10 s.
        QProcess call;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        call.setProcessEnvironment(environment);
        call.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=") + DBusCopyChannel::copyName(prefix, pid),
                    DBusCopyChannel::objectPath(), QStringLiteral("com.quorvale.monitor.Copy.") + method});
        // Spins the event loop instead of blocking, so the channels in this process can answer the
        // call while it waits.
        if (!spinUntil([&] { return call.state() == QProcess::NotRunning; }, 10s)) {
            call.kill();
            call.waitForFinished();
            return -1;
        }
        return call.exitCode();
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<DBusCopyChannel> here;
    std::unique_ptr<DBusCopyChannel> there;
};

TEST_F(CopyChannelOnABus, NotificationsReachEveryCopyAndEarlyOnesWait) {
    // Posted before "there" observes: kept and handed over once it does.
    here->post(showSetup);
    here->post(showSetup);
    // Gives both posts time to arrive before "there" starts observing.
    spinFor(300ms);
    int seen = 0;
    there->observe(showSetup, [&] { ++seen; });
    // Both kept notifications are delivered during `observe` itself, before any further spinning.
    EXPECT_EQ(seen, 2);

    here->post(showSetup);
    EXPECT_TRUE(spinUntil([&] { return seen == 3; }));
    // A name outside the channel's list is not delivered.
    here->post(QStringLiteral("com.quorvale.monitor.other"));
    spinFor(200ms);
    EXPECT_EQ(seen, 3) << "only the notifications asked for";
}

TEST_F(CopyChannelOnABus, LaunchNewsIsTakenOnlyFromTheCopyItNames) {
    std::vector<CopyChannel::Launch> heard;
    there->observeLaunches([&](const CopyChannel::Launch& launch) { heard.push_back(launch); });

    // Claims to be another process: dropped.
    here->announceLaunch({prefix, 31337, QStringLiteral("/opt/Quorvale Internet Monitor.app")});
    // Names its own process: taken, with an unknown path as unknown.
    here->announceLaunch({prefix, ::getpid(), std::nullopt});
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
    // Waits a further 200 ms so that a late second delivery would be caught.
    spinFor(200ms);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), (CopyChannel::Launch{prefix, ::getpid(), std::nullopt}));
}

TEST_F(CopyChannelOnABus, RequestsReachOnlyTheCopyAddressed) {
    int activated = 0;
    int reopened = 0;
    there->onActivate([&] { ++activated; });
    there->onReopen([&] { ++reopened; });
    // Activate and Reopen each return exit code 0 from `dbus-send` and run the matching handler
    // once.
    EXPECT_EQ(callFromOutside(1, QStringLiteral("Activate")), 0);
    EXPECT_EQ(callFromOutside(1, QStringLiteral("Reopen")), 0);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(reopened, 1);

    const auto start = std::chrono::steady_clock::now();
    // Pid 999999 has no bus name on this bus, so the call fails rather than waiting for a timeout.
    EXPECT_FALSE(here->activate(999999)) << "no such copy";
    EXPECT_FALSE(here->reopen(999999));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "an absent copy answers at once";
}

TEST(CopyChannelWithoutABus, SendsNothingAndNeverFails) {
    // A connection name never opened yields a disconnected connection; the channel's calls must
    // still return normally.
    DBusCopyChannel channel(QDBusConnection(QStringLiteral("qv-no-such-connection")), prefix, ::getpid(),
                            {showSetup});
    channel.post(showSetup);
    channel.announceLaunch({prefix, ::getpid(), std::nullopt});
    EXPECT_FALSE(channel.activate(1));
    EXPECT_FALSE(channel.reopen(1));
}

} // namespace
} // namespace qv::test
