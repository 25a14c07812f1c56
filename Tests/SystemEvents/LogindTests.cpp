/*
 * Drives the sleep hold, the workspace events and the logind login manager against a fake logind
 * on a private bus. The fixture starts the bus, a fake server and the fake logind before making
 * the manager, so the manager's connection finds logind already there. Tests send logind's
 * signals, then poll with spinUntil for the inhibit locks taken (inhibitCount) and still held
 * (heldCount), and wait a little more with spinFor so late extra effects can show. The last test
 * gives the manager a bus without logind and a connection that was never opened.
 */
#include "MacMonitor/Sources/Services/MacSleepHold.h"
#include "MacMonitor/Sources/Services/MacWorkspaceEvents.h"
#include "Platform/Linux/LogindLoginManager.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// A private bus with a fake logind on it, and the live login manager pointed at that bus.
class LogindTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
        m_bus = std::move(*bus);
        m_server = std::make_unique<FakeBusServer>(m_bus->address());
        ASSERT_TRUE(m_server->isConnected());
        m_logind = std::make_unique<FakeLogind>(*m_server);
        ASSERT_TRUE(m_logind->isServing());
        m_manager = std::make_shared<LogindLoginManager>(m_bus->connect());
    }

    FakeLogind& logind() { return *m_logind; }

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeBusServer> m_server;
    std::unique_ptr<FakeLogind> m_logind;
    std::shared_ptr<LogindLoginManager> m_manager;
};

} // namespace

TEST_F(LogindTest, SleepLockIsHeldUntilAllowAndTakenAgainAfterWake) {
    MacSleepHold hold(m_manager);
    MacSleepHold::Allow pendingAllow;
    int willSleepCalls = 0;
    hold.setOnWillSleep([&](MacSleepHold::Allow allow) {
        ++willSleepCalls;
        pendingAllow = std::move(allow);
    });

    ASSERT_TRUE(hold.start());
    // A second start takes no second lock, as the count of 1 below shows.
    ASSERT_TRUE(hold.start());
    EXPECT_EQ(logind().inhibitCount(QStringLiteral("sleep")), 1);
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);
    const auto first = logind().inhibits().front();
    EXPECT_EQ(first.mode, QStringLiteral("delay"));
    EXPECT_EQ(first.who, QStringLiteral("Quorvale Internet Monitor"));

    logind().sendPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return willSleepCalls == 1; }));
    spinFor(50ms);
    // The 50 ms pause gives a wrong early release time to show up.
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1) << "sleep must wait for the allow";

    // A copy is kept so the same allow can be called again after the wake.
    const auto sleepAllow = pendingAllow;
    sleepAllow();
    EXPECT_TRUE(spinUntil([&] { return logind().heldCount(QStringLiteral("sleep")) == 0; }));

    logind().sendPrepareForSleep(false);
    // Waking takes a fresh delay lock: two taken in all, one held.
    ASSERT_TRUE(spinUntil([&] { return logind().inhibitCount(QStringLiteral("sleep")) == 2; }));
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);

    // A late allow of the earlier sleep leaves the new lock alone.
    sleepAllow();
    sleepAllow();
    spinFor(50ms);
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);
    // Only the announced sleep calls the sleep callback; the wake did not.
    EXPECT_EQ(willSleepCalls, 1);
}

TEST_F(LogindTest, SleepWithoutCallbackIsAllowedAtOnce) {
    MacSleepHold hold(m_manager);
    ASSERT_TRUE(hold.start());
    ASSERT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);

    logind().sendPrepareForSleep(true);
    // With no callback set, the lock taken at start is released as soon as sleep is announced.
    EXPECT_TRUE(spinUntil([&] { return logind().heldCount(QStringLiteral("sleep")) == 0; }));
}

TEST_F(LogindTest, WakeWhileSleepWorkStillRunsReleasesTheOldLockAndTakesOne) {
    MacSleepHold hold(m_manager);
    MacSleepHold::Allow pendingAllow;
    hold.setOnWillSleep([&](MacSleepHold::Allow allow) { pendingAllow = std::move(allow); });
    ASSERT_TRUE(hold.start());

    logind().sendPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(pendingAllow); }));
    // The wake arrives before the sleep work allowed; the old lock is dropped and a second one
    // taken, leaving one held.
    logind().sendPrepareForSleep(false);
    ASSERT_TRUE(spinUntil([&] { return logind().inhibitCount(QStringLiteral("sleep")) == 2; }));
    EXPECT_TRUE(spinUntil([&] { return logind().heldCount(QStringLiteral("sleep")) == 1; }));

    // The stale allow from before the wake must leave the new lock held.
    pendingAllow();
    spinFor(50ms);
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);
}

TEST_F(LogindTest, PowerOffLockIsHeldUntilAllowAndTakenAgainWhenCalledOff) {
    MacSleepHold hold(m_manager);
    MacSleepHold::Allow pendingAllow;
    hold.setOnWillPowerOff([&](MacSleepHold::Allow allow) { pendingAllow = std::move(allow); });
    ASSERT_TRUE(hold.start());
    ASSERT_EQ(logind().heldCount(QStringLiteral("shutdown")), 1);

    logind().sendPrepareForShutdown(true);
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(pendingAllow); }));
    EXPECT_EQ(logind().heldCount(QStringLiteral("shutdown")), 1);
    pendingAllow();
    EXPECT_TRUE(spinUntil([&] { return logind().heldCount(QStringLiteral("shutdown")) == 0; }));

    // PrepareForShutdown(false) means the power off was called off, so a shutdown lock is held
    // again.
    logind().sendPrepareForShutdown(false);
    EXPECT_TRUE(spinUntil([&] { return logind().heldCount(QStringLiteral("shutdown")) == 1; }));
}

TEST_F(LogindTest, RefusedLockFailsTheStartAndALaterStartSucceeds) {
    MacSleepHold hold(m_manager);
    logind().setRefuseInhibit(true);
    // With logind refusing the inhibit, start fails and leaves the hold unstarted, so the next
    // start tries again.
    EXPECT_FALSE(hold.start());
    EXPECT_FALSE(hold.isStarted());

    logind().setRefuseInhibit(false);
    EXPECT_TRUE(hold.start());
    EXPECT_EQ(logind().heldCount(QStringLiteral("sleep")), 1);

    // Signals are connected once, however many starts it took.
    int calls = 0;
    hold.setOnWillSleep([&](MacSleepHold::Allow allow) {
        ++calls;
        allow();
    });
    logind().sendPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return calls >= 1; }));
    spinFor(50ms);
    // One signal gives one call, though start ran twice.
    EXPECT_EQ(calls, 1);
}

TEST_F(LogindTest, EventsFollowTheLoginManagerOncePerSignal) {
    MacWorkspaceEvents events(m_manager);
    std::vector<MacSystemEvent> seen;
    events.setOnEvent([&](MacSystemEvent event) { seen.push_back(event); });
    events.start();
    events.start();
    EXPECT_EQ(m_manager->sessionPath(), QString::fromUtf16(FakeLogind::sessionPath));

    logind().sendPrepareForSleep(true);
    logind().sendPrepareForSleep(false);
    logind().sendPrepareForShutdown(true);
    logind().sendPrepareForShutdown(false);
    logind().sendLock();
    logind().sendUnlock();
    logind().sendSessionActive(false);
    logind().sendSessionActive(true);

    // Eight signals give seven events: PrepareForShutdown(false) has no event of its own.
    const std::vector<MacSystemEvent> expected{
        MacSystemEvent::willSleep,          MacSystemEvent::didWake,        MacSystemEvent::willPowerOff,
        MacSystemEvent::screenLocked,       MacSystemEvent::screenUnlocked, MacSystemEvent::sessionResigned,
        MacSystemEvent::sessionBecameActive};
    EXPECT_TRUE(spinUntil([&] { return seen.size() >= expected.size(); }));
    // The extra wait would show any events beyond the seven.
    spinFor(50ms);
    EXPECT_EQ(seen, expected);
}

TEST_F(LogindTest, EventsWithoutSessionStillReportPowerEvents) {
    logind().setNoSession(true);
    MacWorkspaceEvents events(m_manager);
    std::vector<MacSystemEvent> seen;
    events.setOnEvent([&](MacSystemEvent event) { seen.push_back(event); });
    events.start();
    // With no session the path stays empty, yet the sleep signal still gets through below.
    EXPECT_TRUE(m_manager->sessionPath().isEmpty());

    logind().sendPrepareForSleep(true);
    EXPECT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen, std::vector<MacSystemEvent>{MacSystemEvent::willSleep});
}

TEST_F(LogindTest, EventsSourceGoneDeliversNothing) {
    int calls = 0;
    auto events = std::make_unique<MacWorkspaceEvents>(m_manager);
    events->setOnEvent([&](MacSystemEvent) { ++calls; });
    events->start();
    // The events object is destroyed before the signal is sent, so its callback must never run.
    events.reset();

    logind().sendPrepareForSleep(true);
    spinFor(100ms);
    EXPECT_EQ(calls, 0);
}

TEST(LoginManagerWithoutLogind, EverythingDegradesWithoutACrash) {
    auto bus = PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    // A bus without logind, and no bus at all.
    for (auto connection : {(*bus)->connect(), QDBusConnection(QStringLiteral("qv-no-such-connection"))}) {
        auto manager = std::make_shared<LogindLoginManager>(connection);
        EXPECT_FALSE(manager->inhibit(
            {QStringLiteral("sleep"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("delay")}));
        EXPECT_FALSE(manager->watch());

        MacSleepHold hold(manager);
        EXPECT_FALSE(hold.start());
        EXPECT_FALSE(hold.holdsSleepLock());

        MacWorkspaceEvents events(manager);
        events.setOnEvent([](MacSystemEvent) { ADD_FAILURE() << "no event without a login manager"; });
        events.start();
        // The handler turns any event into a failure; start still reports started although the
        // manager could not watch.
        EXPECT_TRUE(events.isStarted());
    }
}
