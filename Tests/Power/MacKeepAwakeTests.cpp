/*
 * Tests MacKeepAwake, which holds an idle-blocking inhibitor lock through a login manager while
 * three conditions hold: the setting allows it, the app is monitoring, and the machine is on mains
 * power. Each update compares those conditions with the lock it holds and takes or releases one to
 * match. start subscribes once to power-supply changes, handles each change from the event loop,
 * then calls the change callback. Fakes stand in for the settings store, login manager and power
 * supply, and a last test uses a fake logind on a private D-Bus.
 */
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "Platform/Linux/LogindLoginManager.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeLoginManager.h"
#include "Tests/Support/FakeLogind.h"
#include "Tests/Support/FakePowerSupply.h"
#include "Tests/Support/PrivateBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// Runs two passes so that work posted while the first pass runs is also handled.
void runPostedWork() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct KeepAwakeParts {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeLoginManager> login = std::make_shared<FakeLoginManager>();
    std::shared_ptr<FakePowerSupply> power = std::make_shared<FakePowerSupply>();
    // Read through the lambda on every check, so a test changes the power state by assigning here;
    // parts must outlive the object made from them.
    std::optional<bool> pluggedIn = true;

    std::unique_ptr<MacKeepAwake> make() {
        return std::make_unique<MacKeepAwake>([this] { return pluggedIn; }, defaults, login, power);
    }
};

} // namespace

TEST(MacKeepAwake, HoldsOnlyWhenAllowedMonitoringAndPluggedIn) {
    enum class Setting { missing, yes, no, text };
    struct Case {
        Setting setting;
        bool monitoring;
        std::optional<bool> pluggedIn;
        bool held;
    };
    // A missing setting counts as allowed, and a text value, even "false", counts as missing; an
    // unknown power state counts as unplugged.
    const Case cases[] = {
        {Setting::missing, true, true, true},      {Setting::yes, true, true, true},
        {Setting::no, true, true, false},          {Setting::text, true, true, true},
        {Setting::yes, false, true, false},        {Setting::yes, true, false, false},
        {Setting::yes, true, std::nullopt, false}, {Setting::missing, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << static_cast<int>(c.setting) << ", monitoring "
                                        << c.monitoring << ", plugged in " << c.pluggedIn.value_or(-1));
        KeepAwakeParts parts;
        if (c.setting == Setting::yes || c.setting == Setting::no) {
            parts.defaults->setBoolean(MacKeepAwake::settingKey, c.setting == Setting::yes);
        } else if (c.setting == Setting::text) {
            parts.defaults->setText(MacKeepAwake::settingKey, QStringLiteral("false"));
        }
        parts.pluggedIn = c.pluggedIn;
        auto keepAwake = parts.make();
        keepAwake->setIsMonitor(c.monitoring);
        // Updating twice must not take a second lock: one inhibit call and one lock held.
        keepAwake->update();
        keepAwake->update();
        EXPECT_EQ(keepAwake->isHeld(), c.held);
        EXPECT_EQ(parts.login->inhibitCount(QStringLiteral("idle")), c.held ? 1 : 0);
        EXPECT_EQ(parts.login->heldCount(QStringLiteral("idle")), c.held ? 1 : 0);
    }
}

TEST(MacKeepAwake, LockIsAnIdleBlockThatLeavesTheSleepOfThePersonAlone) {
    KeepAwakeParts parts;
    auto keepAwake = parts.make();
    keepAwake->setIsMonitor(true);
    keepAwake->update();
    // Only an idle lock in block mode is requested, never sleep.
    const auto requests = parts.login->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].what, QStringLiteral("idle"));
    EXPECT_EQ(requests[0].mode, QStringLiteral("block"));
    EXPECT_EQ(requests[0].why,
              QStringLiteral("Quorvale Internet Monitor keeps this Mac awake while it is plugged in"));
}

TEST(MacKeepAwake, ReleasesAsSoonAsAConditionEndsAndRetriesARefusedLock) {
    KeepAwakeParts parts;
    auto keepAwake = parts.make();
    keepAwake->setIsMonitor(true);
    parts.login->refuseInhibit = true;
    // A refused lock is not remembered as held, and the next update asks again.
    keepAwake->update();
    EXPECT_FALSE(keepAwake->isHeld());

    parts.login->refuseInhibit = false;
    keepAwake->update();
    EXPECT_TRUE(keepAwake->isHeld());

    // The person switches it off: released before the call returns.
    parts.defaults->setBoolean(MacKeepAwake::settingKey, false);
    keepAwake->update();
    EXPECT_FALSE(keepAwake->isHeld());
    EXPECT_EQ(parts.login->heldCount(QStringLiteral("idle")), 0);

    // Removing the setting allows the lock again; leaving monitoring then releases it.
    parts.defaults->remove(MacKeepAwake::settingKey);
    keepAwake->update();
    keepAwake->setIsMonitor(false);
    keepAwake->update();
    EXPECT_FALSE(keepAwake->isHeld());
    EXPECT_EQ(parts.login->heldCount(QStringLiteral("idle")), 0);
}

TEST(MacKeepAwake, FollowsPowerChangesWhileStarted) {
    KeepAwakeParts parts;
    auto keepAwake = parts.make();
    std::vector<bool> heldAtCallback;
    keepAwake->setOnPowerChange([&] { heldAtCallback.push_back(keepAwake->isHeld()); });
    keepAwake->setIsMonitor(true);

    keepAwake->start();
    // A second start must not subscribe twice.
    keepAwake->start();
    EXPECT_TRUE(keepAwake->isHeld()) << "start brings the lock up to date";
    EXPECT_EQ(parts.power->startCalls, 1);

    // Unplugged: released, and the callback sees the updated lock.
    parts.pluggedIn = false;
    parts.power->set({false, 0.5F, true});
    EXPECT_TRUE(keepAwake->isHeld()) << "handled from the loop, not inside the signal";
    runPostedWork();
    EXPECT_FALSE(keepAwake->isHeld());
    EXPECT_EQ(heldAtCallback, std::vector<bool>{false});

    parts.pluggedIn = true;
    parts.power->set({true, 0.5F, true});
    runPostedWork();
    EXPECT_TRUE(keepAwake->isHeld());
    EXPECT_EQ(heldAtCallback, (std::vector<bool>{false, true}));

    keepAwake->stop();
    EXPECT_FALSE(keepAwake->isHeld());
    EXPECT_EQ(parts.login->heldCount(QStringLiteral("idle")), 0);
    // After stop the subscription is gone, so this change brings no callback and no lock.
    parts.power->set({true, 0.5F, true});
    runPostedWork();
    EXPECT_FALSE(keepAwake->isHeld()) << "changes are not followed after stop";
    EXPECT_EQ(heldAtCallback.size(), 2U);

    // Calling stop twice is harmless, and start after stop subscribes afresh and takes the lock.
    keepAwake->stop();
    keepAwake->start();
    EXPECT_TRUE(keepAwake->isHeld());
    parts.power->set({true, 0.5F, true});
    runPostedWork();
    EXPECT_EQ(heldAtCallback.size(), 3U) << "one subscription again after a restart";
}

TEST(MacKeepAwake, TakesARealIdleLockFromLogind) {
    auto bus = PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    FakeBusServer server((*bus)->address());
    FakeLogind logind(server);
    ASSERT_TRUE(logind.isServing());
    auto manager = std::make_shared<LogindLoginManager>((*bus)->connect());
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // No power supply is given, so the plugged-in state comes only from the lambda.
    MacKeepAwake keepAwake([] { return std::optional(true); }, defaults, manager, nullptr);

    keepAwake.setIsMonitor(true);
    keepAwake.start();
    EXPECT_EQ(logind.heldCount(QStringLiteral("idle")), 1);
    keepAwake.setIsMonitor(false);
    keepAwake.update();
    // The release travels over the bus, so the test spins until logind sees it.
    EXPECT_TRUE(spinUntil([&] { return logind.heldCount(QStringLiteral("idle")) == 0; }));
    // One inhibit in all: taking and releasing did not request a second lock.
    ASSERT_EQ(logind.inhibits().size(), 1U);
    EXPECT_EQ(logind.inhibits()[0].mode, QStringLiteral("block"));
}
