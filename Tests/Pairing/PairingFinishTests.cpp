/*
 * Checks what the Mac controller does when a poll answers ready. It saves the token, the monitor
 * id, name and place, clears what an earlier pairing left, learns the home router, turns start at
 * login on, starts a new engine and asks once about keeping the computer awake. The helpers fill
 * the rig's reading buffers, stored engine keys, pause flag, place name and router state with an
 * earlier pairing's leftovers, so each test can check which of them survive. Tests script a ready
 * answer on the fake service, open setup with a code and advance until the first poll at 3 s
 * answers. They then inspect the rig's defaults, token stores, login item and engine.
 */
#include "Tests/Pairing/PairingRig.h"

#include "Core/Monitoring/Engine/MonitorEngine.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace qv::test {
namespace {

using Api = FakePairingDeviceAPI;
using Activity = MacMonitorController::Activity;
using ServiceStatus = MacAppService::Status;

// Two distinct router identities: the one the rig sees now and the one an earlier pairing stored
// as home.
RouterIdentity homeRouter() {
    return RouterIdentity{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.0/24"),
                          QStringLiteral("aa:bb:cc:dd:ee:ff")};
}
RouterIdentity oldRouter() {
    return RouterIdentity{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.0/24"),
                          QStringLiteral("11:22:33:44:55:66")};
}

// Appends `count` readings taken one minute apart, oldest first, the newest one minute before
// `now`; count 3 gives now − 3, − 2 and − 1 min, all reachable.
void saveReadings(MonitorReadingBuffer& buffer, Date now, int count) {
    std::vector<MonitorReading> readings;
    for (int i = count; i >= 1; --i) {
        MonitorReading reading;
        reading.takenAt = MonitorTime::string(now - std::chrono::minutes(i)).value();
        reading.routerReachable = true;
        reading.internetReachable = true;
        readings.push_back(reading);
    }
    buffer.append(readings, now);
}

// How many readings in `buffer` were taken before `moment`.
qsizetype readingsBefore(const MonitorReadingBuffer& buffer, Date moment) {
    qsizetype count = 0;
    for (const auto& reading : buffer.all()) {
        const auto takenAt = MonitorTime::parse(reading.takenAt);
        // A reading whose time cannot be parsed is not counted.
        count += takenAt && *takenAt < moment ? 1 : 0;
    }
    return count;
}

// What an earlier pairing left behind: readings, held readings, the engine's stored times, a home
// router, a pause and a place name.
void leaveEarlierPairing(PairingRig& rig) {
    saveReadings(*rig.buffer, rig.now(), 3);
    saveReadings(*rig.heldBuffer, rig.now(), 2);
    rig.defaults->setDate(MonitorEngine::pausedAtKey(), rig.now() - 1h);
    rig.defaults->setNumberList(MonitorEngine::speedTimesKey(), {1.0, 2.0});
    rig.defaults->setDate(MonitorEngine::unsureSinceKey(), rig.now() - 2h);
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Old place"));
    // The stored home is oldRouter while the router seen now is homeRouter, so a pairing that
    // relearns home visibly changes it.
    rig.home->home = oldRouter();
    rig.home->now = homeRouter();
}

TEST(PairingFinish, StoresTheRegistrationStartsMonitoringAndAsksAboutKeepingAwake) {
    PairingRig rig;
    leaveEarlierPairing(rig);
    std::optional<Activity> activityWhileReading;
    // The hook runs while the controller reads the router. It records the activity at that moment
    // and holds the read for 1 s, so finishing spans 3 s to 4 s.
    rig.home->whileReading = [&]() -> QCoro::Task<> {
        activityWhileReading = *rig.c().activity();
        auto wait = rig.scheduler->sleep(1s, CancellationToken());
        co_await std::move(wait);
    };
    ASSERT_TRUE(*rig.c().pausedByPerson());
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker(QStringLiteral("Home"))));
    rig.openWithCode();

    // At 3 s the ready answer has come and the router read is under way. The activity is settingUp
    // and the step still shows the code until the read ends at 4 s.
    rig.advance(3s);
    EXPECT_EQ(activityWhileReading, Activity::settingUp);
    EXPECT_EQ(*rig.c().activity(), Activity::settingUp);
    EXPECT_TRUE(rig.step().is(StepKind::code));
    rig.advance(1s);

    EXPECT_EQ(rig.storedToken(), QStringLiteral("token-1"));
    EXPECT_EQ(rig.defaults->text(MonitorDeviceRole::monitorIDKey()), QStringLiteral("monitor-7"));
    EXPECT_EQ(rig.defaults->text(MonitorDeviceRole::monitorNameKey()), QStringLiteral("Kitchen Mac"));
    // Nothing of the earlier pairing is left (the new engine may have taken readings since).
    EXPECT_EQ(readingsBefore(*rig.buffer, rig.start), 0);
    EXPECT_EQ(readingsBefore(*rig.heldBuffer, rig.start), 0);
    EXPECT_FALSE(rig.defaults->value(MonitorEngine::pausedAtKey()));
    EXPECT_FALSE(rig.defaults->value(MonitorEngine::speedTimesKey()));
    EXPECT_FALSE(rig.defaults->value(MonitorEngine::unsureSinceKey()));
    // Home is relearned from the router seen now, replacing oldRouter.
    EXPECT_EQ(rig.home->home, homeRouter());
    EXPECT_FALSE(*rig.c().pausedByPerson());
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), false);
    EXPECT_FALSE(*rig.c().removedNotice());
    EXPECT_EQ(*rig.c().message(), std::nullopt);
    EXPECT_EQ(*rig.c().placeName(), QStringLiteral("Home"));
    EXPECT_EQ(rig.defaults->text(MacMonitorController::placeNameKey()), QStringLiteral("Home"));
    // With the rig's defaults, start at login is turned on exactly once.
    EXPECT_EQ(rig.loginItem->setOnCalls, std::vector<bool>{true});
    ASSERT_TRUE(rig.c().engine());
    EXPECT_TRUE(rig.c().engine()->phase()->is(MonitorEngine::Phase::Kind::running));
    EXPECT_EQ(*rig.c().activity(), Activity::none);
    // The first pairing asks about keeping awake and stores that it asked.
    EXPECT_TRUE(*rig.c().askKeepAwake());
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::keepAwakeAskedKey()), true);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_FALSE(rig.c().hasPairingTask());

    // The token is kept only in the keychain.
    for (const auto& key : rig.defaults->keys()) {
        const auto text = rig.defaults->text(key);
        EXPECT_FALSE(text && text->contains(QStringLiteral("token-1"))) << key.toStdString();
    }
}

TEST(PairingFinish, WithoutAPlaceOrARouterShowsTheDefaultPlaceAndLearnsHomeLater) {
    PairingRig rig;
    leaveEarlierPairing(rig);
    rig.home->now = std::nullopt;
    // With no current router and a tracker without a place, the done step shows the default place
    // key and no place name is stored. The old home router is cleared rather than kept.
    rig.pair(std::nullopt);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("status.default_place")));
    EXPECT_EQ(*rig.c().placeName(), std::nullopt);
    EXPECT_FALSE(rig.defaults->value(MacMonitorController::placeNameKey()));
    EXPECT_EQ(rig.home->home, std::nullopt);
}

TEST(PairingFinish, AsksAboutKeepingAwakeOnlyAtTheFirstPairing) {
    PairingRig rig;
    rig.pair();
    EXPECT_TRUE(*rig.c().askKeepAwake());
    // Closing setup hides the keep-awake question. The second pairing replaces the token and place
    // but does not ask again, because the asked flag is stored.
    rig.c().setupClosed();
    EXPECT_FALSE(*rig.c().askKeepAwake());

    rig.pair(QStringLiteral("Office"), QStringLiteral("token-2"));
    EXPECT_EQ(rig.storedToken(), QStringLiteral("token-2"));
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Office")));
    EXPECT_FALSE(*rig.c().askKeepAwake());
}

TEST(PairingFinish, TurnsStartAtLoginOnOnlyWhenChosenAndNotOnYet) {
    struct Case {
        const char* name;
        bool chosen;
        ServiceStatus agent;
        ServiceStatus legacy;
        std::vector<bool> setOnCalls;
    };
    // Start at login is turned on only when chosen and when neither the agent service nor the
    // older login item is enabled or awaiting approval; a not-found agent counts as off.
    const Case cases[] = {
        {"not chosen", false, ServiceStatus::notRegistered, ServiceStatus::notRegistered, {}},
        {"chosen, off", true, ServiceStatus::notRegistered, ServiceStatus::notRegistered, {true}},
        {"chosen, agent not found", true, ServiceStatus::notFound, ServiceStatus::notRegistered, {true}},
        {"chosen, agent on", true, ServiceStatus::enabled, ServiceStatus::notRegistered, {}},
        {"chosen, awaiting approval",
         true,
         ServiceStatus::requiresApproval,
         ServiceStatus::notRegistered,
         {}},
        {"chosen, old login item on", true, ServiceStatus::notRegistered, ServiceStatus::enabled, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairingRig rig;
        rig.loginItem->agentService.setStatus(c.agent);
        rig.loginItem->legacyService.setStatus(c.legacy);
        rig.c().setStartAtLoginOnSetup(c.chosen);
        rig.pair();
        EXPECT_EQ(rig.loginItem->setOnCalls, c.setOnCalls);
    }
}

TEST(PairingFinish, ATokenThatCannotBeSavedFailsThePairing) {
    PairingRig rig;
    leaveEarlierPairing(rig);
    // Both token stores refuse to add, so the ready answer's token cannot be kept.
    rig.modern->refuseAdd = true;
    rig.legacy->refuseAdd = true;
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()));
    rig.openWithCode();
    rig.advance(3s);

    // The pairing fails with the generic message and nothing starts: no token, no engine, and
    // neither the keep-awake question nor its flag.
    EXPECT_EQ(rig.step(), MacSetupStep::expired());
    EXPECT_EQ(*rig.c().message(), QStringLiteral("error.generic"));
    EXPECT_EQ(*rig.c().activity(), Activity::none);
    EXPECT_EQ(rig.storedToken(), std::nullopt);
    EXPECT_FALSE(rig.c().engine());
    EXPECT_FALSE(*rig.c().askKeepAwake());
    EXPECT_FALSE(rig.defaults->value(MacMonitorController::keepAwakeAskedKey()));
    // Nothing of the earlier pairing was cleared for a pairing that did not happen.
    EXPECT_EQ(rig.buffer->count(), 3);
    EXPECT_EQ(*rig.c().placeName(), QStringLiteral("Old place"));
    EXPECT_TRUE(*rig.c().pausedByPerson());

    // Once the store takes it, a new code pairs.
    rig.modern->refuseAdd = false;
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-2"), tracker()));
    rig.getCode();
    rig.advance(3s);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_EQ(rig.storedToken(), QStringLiteral("token-2"));
}

// Without a Secret Service the file store takes the token, and a lifecycle line says so (never the
// token itself).
TEST(PairingFinish, SaysWhenTheTokenIsKeptInTheFileStore) {
    PairingRig rig;
    // The modern store is marked absent, so the token goes to the legacy store.
    rig.modern->absent = true;
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()));
    rig.openWithCode();
    rig.advance(3s);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_EQ(rig.legacy->item(MonitorTokenStore::service(), MonitorTokenStore::account()),
              QByteArray("token-1"));
    const auto lines = rig.lifecycle->filter(QStringLiteral("kept in a file"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines.first().contains(QStringLiteral("token-1")));

    // With the keyring there, no such line.
    PairingRig keyring;
    keyring.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()));
    keyring.openWithCode();
    keyring.advance(3s);
    EXPECT_EQ(keyring.modern->item(MonitorTokenStore::service(), MonitorTokenStore::account()),
              QByteArray("token-1"));
    EXPECT_TRUE(keyring.lifecycle->filter(QStringLiteral("kept in a file")).isEmpty());
}

TEST(PairingFinish, AReadyAnswerCompletesThePairingAfterTheWindowClosed) {
    PairingRig rig;
    // The ready answer is scripted 2 s late, so it is still in flight when the window closes at 3
    // s and lands at 5 s.
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()), 2s);
    rig.openWithCode();
    rig.advance(3s);
    rig.c().setupClosed();
    rig.advance(2s);
    EXPECT_EQ(rig.storedToken(), QStringLiteral("token-1"));
    EXPECT_TRUE(rig.c().engine());
    // Pairing completes even though the window stays closed.
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_FALSE(*rig.c().showSetup());
}

TEST(PairingFinish, AnEarlierCodesReadyAnswerEndsTheNewerCodesPolling) {
    PairingRig rig;
    // The first code's poll at 3 s answers ready after 2 s. getCode then replaces the code, yet
    // the late answer at 5 s completes the pairing and ends the newer code's polling.
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()), 2s);
    rig.openWithCode();
    rig.advance(3s);
    // The person asks for a new code while the first code's poll is under way.
    rig.getCode();
    ASSERT_EQ(rig.step().code(), QStringLiteral("CODE-2"));
    rig.advance(2s);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_FALSE(rig.c().hasPairingTask());

    // Long past the newer code's expiry the pairing still shows as done, and that code was never
    // polled.
    rig.advance(15min);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_EQ(rig.pollsFor(QStringLiteral("pairing-2")), 0u);
}

TEST(PairingFinish, ReplacesTheEngineOfAComputerTheServiceRemoved) {
    PairingRig rig;
    // A stored token lets launch start an engine without pairing.
    rig.storeToken();
    rig.c().launch();
    rig.runUntilIdle();
    const auto removed = rig.c().engine();
    ASSERT_TRUE(removed);

    // The service removed this computer: the engine stops and setup is offered again.
    rig.dropToken();
    // With the token dropped, starting the engine stops it. The controller then shows the removed
    // notice and offers setup with a code already requested.
    removed->start(false);
    rig.runUntilIdle();
    ASSERT_TRUE(removed->phase()->is(MonitorEngine::Phase::Kind::stopped));
    EXPECT_TRUE(*rig.c().removedNotice());
    ASSERT_TRUE(rig.step().is(StepKind::code));

    // Pairing again builds a new engine, retires the removed one and clears the notice.
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()));
    rig.advance(3s);
    EXPECT_EQ(rig.step(), MacSetupStep::done(QStringLiteral("Home")));
    EXPECT_FALSE(*rig.c().removedNotice());
    ASSERT_TRUE(rig.c().engine());
    EXPECT_NE(rig.c().engine(), removed);
    EXPECT_TRUE(removed->isRetired());
    EXPECT_TRUE(rig.c().engine()->phase()->is(MonitorEngine::Phase::Kind::running));
}

TEST(PairingFinish, AControllerThatGoesAwayWhileTheRouterIsReadEndsQuietly) {
    PairingRig rig;
    // The router read is held for 5 s, and the controller is destroyed at 3 s while it waits.
    rig.home->whileReading = [&]() -> QCoro::Task<> {
        auto wait = rig.scheduler->sleep(5s, CancellationToken());
        co_await std::move(wait);
    };
    rig.pairing->scriptPoll(Api::ready(QStringLiteral("token-1"), tracker()));
    rig.openWithCode();
    rig.advance(3s);
    rig.controller.reset();
    rig.advance(1min);
    // A minute later nothing is left asleep and rememberCalls is still 0, so the home router was
    // never stored.
    EXPECT_EQ(rig.scheduler->pendingSleeps(), 0u);
    EXPECT_EQ(rig.home->rememberCalls, 0);
}

} // namespace
} // namespace qv::test
