/*
 * Tests how MonitorEngine moves through its lifecycle: start, the periodic step, pause, resume,
 * sleep preparation, speed-test gating, removal and construction. Each test builds an EngineRig
 * and seeds its fakes: stored defaults, reading buffers, scripted API replies, device conditions
 * and the probe. It then makes an engine, drives it with start, tick, pause or resume, and lets
 * posted work run through settle, run or advance before checking phases, notices, queued events
 * and stored keys. Access reaches engine internals so a test can set timestamps or call a status
 * check directly. Table-driven tests wrap each row in SCOPED_TRACE so a failure names its row.
 */
#include "Tests/Engine/EngineRig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using Phase = MonitorEngine::Phase;
using Notice = MonitorEngine::Notice;

// One way of starting per row: notice is the expected notice kind, or nullopt for none, and
// queuesWokeUp says whether exactly one wokeUp event should be pending afterwards.
struct StartCase {
    const char* name;
    bool afterRelaunch;
    bool storedPause;
    std::optional<Notice::Kind> notice;
    bool queuesWokeUp;
};

// A stored pause or a relaunch each yields a notice and one wokeUp event. The last row shows that
// a relaunch wins over a stored pause, because it expects resumedAfterRelaunch. In every row start
// consumes the stored pause and records no status check, since the loop is posted rather than run
// inside start.
TEST(EngineStart, NoticeWokeUpAndStoredPauseFollowHowTheEngineStarts) {
    const StartCase cases[] = {
        {"plain start", false, false, std::nullopt, false},
        {"start after a pause", false, true, Notice::Kind::resumedAfterPause, true},
        {"relaunch", true, false, Notice::Kind::resumedAfterRelaunch, true},
        {"relaunch with a stored pause", true, true, Notice::Kind::resumedAfterRelaunch, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig(false);
        // Two hours back, so the resumedAfterPause notice carries a start date distinct from now;
        // it is only written for rows with storedPause.
        const Date pausedAt = rig.now() - 2h;
        if (c.storedPause) {
            rig.defaults->setDate(MonitorEngine::pausedAtKey(), pausedAt);
        }
        auto engine = rig.make();
        engine->start(c.afterRelaunch);
        EXPECT_EQ(engine->phase().value(), Phase::running());
        EXPECT_EQ(engine->notice().value().has_value(), c.notice.has_value());
        if (c.notice) {
            EXPECT_EQ(engine->notice().value()->kind, *c.notice);
            if (*c.notice == Notice::Kind::resumedAfterPause) {
                // Only the resumedAfterPause notice is compared in full, from pausedAt to now; the
                // relaunch notice is checked by kind alone.
                EXPECT_EQ(engine->notice().value(), Notice::resumedAfterPause(pausedAt, rig.now()));
            }
        }
        if (c.queuesWokeUp) {
            // ASSERT ends this row before [0] is read when the queue does not hold exactly one
            // event.
            ASSERT_EQ(engine->pendingEvents().size(), 1u);
            EXPECT_EQ(engine->pendingEvents()[0], std::pair(Event::wokeUp, rig.now()));
        } else {
            EXPECT_TRUE(engine->pendingEvents().empty());
        }
        EXPECT_FALSE(rig.defaults->date(MonitorEngine::pausedAtKey()).has_value());
        EXPECT_FALSE(engine->schedule().lastStatusCheckAt.has_value());
    }
}

// With the token reset, start(true) ends in stopped(removed), but unlike the removal in EngineStop
// it keeps both reading buffers, the stored pause and the remembered router, and never calls
// forget.
TEST(EngineStart, WithoutATokenShowsRemovedAndKeepsEverything) {
    EngineRig rig(false);
    rig.saveReadings(3);
    rig.saveReadings(2, rig.held.get());
    rig.defaults->setDate(MonitorEngine::pausedAtKey(), rig.now());
    rig.home->remember(EngineRig::homeRouter());
    rig.token.reset();
    auto engine = rig.make();
    engine->start(true);
    EXPECT_EQ(engine->phase().value(), Phase::stopped(MonitorEngine::StopReason::removed));
    EXPECT_EQ(rig.buffer->count(), 3);
    EXPECT_EQ(rig.held->count(), 2);
    EXPECT_TRUE(rig.defaults->date(MonitorEngine::pausedAtKey()).has_value());
    EXPECT_TRUE(rig.home->remembered().has_value());
    EXPECT_EQ(rig.forgetCalls, 0);
}

// The reconnect threshold lies between 5 and 6 saved readings: 6 starts reconnecting both on start
// and on resume, 5 does not. The second rig saves its readings after pausing, so the count is
// first seen at resume.
TEST(EngineStart, SixSavedReadingsMakeStartAndResumeReconnectFiveDoNot) {
    for (const int saved : {5, 6}) {
        SCOPED_TRACE(saved);
        EngineRig rig(false);
        rig.saveReadings(saved);
        auto engine = rig.make();
        engine->start(false);
        EXPECT_EQ(engine->isReconnecting(), saved == 6);

        EngineRig resumed(false);
        auto other = resumed.make();
        other->start(false);
        resumed.run(other->pause());
        resumed.saveReadings(saved);
        other->resume(std::nullopt);
        EXPECT_EQ(other->isReconnecting(), saved == 6);
    }
}

// First half: a second start while running makes no API calls and queues nothing. Second half:
// once the server has paused monitoring, start posts a status check instead of calling it inline.
TEST(EngineStart, WhileRunningChangesNothingAndWhilePausedByServerAsksAtOnce) {
    EngineRig rig;
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    const auto calls = rig.api->calls().size();
    engine->start(true);
    rig.settle();
    EXPECT_EQ(rig.api->calls().size(), calls);
    EXPECT_TRUE(engine->pendingEvents().empty());

    // A 503 whose body is MONITORING_DISABLED is the reply that moves the phase to pausedByServer.
    rig.api->script(Endpoint::status, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
    rig.run(Access::checkStatus(*engine));
    ASSERT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
    // An offline reply, so the posted check runs but leaves the phase unchanged; the test only
    // counts that the call happened.
    rig.api->script(Endpoint::status, MonitoringAPIError::offline());
    const auto before = rig.api->calls(Endpoint::status);
    engine->start(false);
    EXPECT_EQ(rig.api->calls(Endpoint::status), before); // posted, not inside start
    rig.settle();
    EXPECT_EQ(rig.api->calls(Endpoint::status), before + 1);
    EXPECT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
}

// Trace: start posts the first step, and settle runs it. The API then sees status, readings and
// the woke_up state event in that order, the saved count drops to 0 and lastReportAt becomes now.
TEST(EngineLoop, FirstStepChecksStatusThenReadsUploadsAndSendsWokeUpThenTicksEveryMinute) {
    EngineRig rig;
    auto engine = rig.make();
    engine->start(true);
    EXPECT_EQ(rig.probe->calls().size(), 0u); // the loop starts from the event loop, not inside start
    rig.settle();
    EXPECT_EQ(rig.api->callOrder(), (QStringList{QStringLiteral("status"), QStringLiteral("readings"),
                                                 QStringLiteral("state:woke_up")}));
    EXPECT_EQ(engine->savedReadingCount().value(), 0);
    EXPECT_EQ(engine->lastReportAt().value(), rig.now());

    // Ten minutes at one step a minute, plus the first step, gives 11 probe calls and 11 stored
    // readings, while status stays at 1 because the hourly check is not yet due.
    rig.advance(10min);
    EXPECT_EQ(rig.probe->calls().size(), 11u);
    EXPECT_EQ(rig.api->calls(Endpoint::status), 1u);
    EXPECT_EQ(rig.api->calls(Endpoint::readings), 11u);
    EXPECT_EQ(rig.api->stored().size(), 11u);
}

// Boundary: a last check 3599 s ago triggers no status call, and 3600 s triggers one. Either way
// the tick still takes its reading, because lastReadingAt is 60 s back.
TEST(EngineLoop, HourlyStatusCheckComesAt3600SecondsAndStillTakesTheReading) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    for (const int ago : {3599, 3600}) {
        SCOPED_TRACE(ago);
        // Calls are cleared each round so the counts are per tick; one engine serves both rows.
        rig.api->clearCalls();
        Access::setLastStatusCheckAt(*engine, rig.now() - std::chrono::seconds(ago));
        Access::setLastReadingAt(*engine, rig.now() - 60s);
        rig.run(engine->tick());
        EXPECT_EQ(rig.api->calls(Endpoint::status), ago == 3600 ? 1u : 0u);
        EXPECT_EQ(rig.api->calls(Endpoint::readings), 1u);
    }
}

// Pause records the pause time both in the phase and in defaults, sends app_closing and ends the
// loop, so ten minutes later there are no new probe calls.
TEST(EngineLoop, PauseResumeAndSleepMoveThePhaseAndTheStoredPause) {
    EngineRig rig;
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    rig.advance(30s);
    const Date pausedAt = rig.now();
    rig.run(engine->pause());
    EXPECT_EQ(engine->phase().value(), Phase::paused(pausedAt));
    EXPECT_EQ(rig.defaults->date(MonitorEngine::pausedAtKey()), pausedAt);
    EXPECT_EQ(rig.api->callOrder().last(), QStringLiteral("state:app_closing"));
    const auto readingsBefore = rig.probe->calls().size();
    rig.advance(10min);
    EXPECT_EQ(rig.probe->calls().size(), readingsBefore); // the loop ended

    // Sleep while paused keeps the date of the pause; a wake time in the future counts as now.
    rig.run(engine->prepareForSleep(Event::goingToSleep, 5));
    EXPECT_EQ(engine->phase().value(), Phase::paused(pausedAt));
    EXPECT_EQ(rig.defaults->date(MonitorEngine::pausedAtKey()), rig.now());
    rig.api->clearCalls();
    // The wake time 10 s ahead is clamped to now for both the notice and the wokeUp event. The
    // notice still starts at the original pausedAt, not at the rewritten stored date.
    engine->resume(rig.now() + 10s);
    EXPECT_EQ(engine->notice().value(), Notice::resumedAfterPause(pausedAt, rig.now()));
    EXPECT_EQ(engine->pendingEvents().back(), std::pair(Event::wokeUp, rig.now()));
    EXPECT_FALSE(rig.defaults->date(MonitorEngine::pausedAtKey()).has_value());
    rig.settle();
    EXPECT_EQ(rig.api->callOrder(), (QStringList{QStringLiteral("status"), QStringLiteral("readings"),
                                                 QStringLiteral("state:woke_up")}));
    // Resuming an engine that is already running leaves it running.
    engine->resume(std::nullopt); // running: nothing
    EXPECT_EQ(engine->phase().value(), Phase::running());
}

// With uploads backed off for 60 s, sleep preparation still uploads 5 saved readings but skips the
// upload at 6. Either way the last call is going_to_sleep and the phase becomes paused at now. In
// the second loop, while idle, stopped (401) or paused by the server, shuttingDown does nothing at
// all.
TEST(EngineSleep, SendsReadingsFirstUpToTheLimitElseOnlyEventsAndNothingWhenNotRunning) {
    for (const int saved : {5, 6}) {
        SCOPED_TRACE(saved);
        EngineRig rig(false);
        auto engine = rig.make();
        engine->start(false);
        rig.saveReadings(saved);
        // Backing off would hold an ordinary upload; the first loop shows that sleep preparation
        // overrides it for small counts.
        Access::setUploadNotBefore(*engine, rig.now() + 60s); // backing off
        rig.run(engine->prepareForSleep(Event::goingToSleep, 5));
        EXPECT_EQ(rig.api->calls(Endpoint::readings), saved == 5 ? 1u : 0u);
        EXPECT_EQ(rig.api->callOrder().last(), QStringLiteral("state:going_to_sleep"));
        EXPECT_EQ(engine->phase().value(), Phase::paused(rig.now()));
    }
    for (const char* phase : {"idle", "stopped", "paused by server"}) {
        SCOPED_TRACE(phase);
        EngineRig rig(false);
        auto engine = rig.make();
        if (std::string_view(phase) != "idle") {
            engine->start(false);
            rig.api->script(Endpoint::status,
                            std::string_view(phase) == "stopped"
                                ? MonitoringAPIError::http(401)
                                : MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
            rig.run(Access::checkStatus(*engine));
        }
        rig.api->clearCalls();
        rig.run(engine->prepareForSleep(Event::shuttingDown, 5));
        EXPECT_TRUE(engine->pendingEvents().empty());
        EXPECT_FALSE(rig.defaults->date(MonitorEngine::pausedAtKey()).has_value());
        EXPECT_TRUE(rig.api->calls().empty());
    }
}

// pluggedIn and level may each be unknown; lowBattery is the expected outcome for the row.
struct BatteryCase {
    std::optional<bool> pluggedIn;
    std::optional<float> level;
    bool lowBattery;
};

// Only an unplugged device below 0.2 stops for low battery: 0.2 keeps running and 0.19 does not.
// An unknown plug state, an unknown level or being plugged in at 0.05 all keep running. When
// stopped, the only API call is shutting_down and the loop ends, so no probe calls follow.
TEST(EngineStep, NearlyEmptyBatteryUnpluggedSendsShuttingDownAndStopsTheLoop) {
    const BatteryCase cases[] = {
        {false, 0.2f, false},         {false, 0.19f, true}, {std::nullopt, 0.05f, false},
        {false, std::nullopt, false}, {true, 0.05f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or(-1));
        EngineRig rig;
        rig.conditions->pluggedIn = c.pluggedIn;
        rig.conditions->level = c.level;
        auto engine = rig.make();
        engine->start(false);
        rig.settle();
        EXPECT_EQ(engine->phase().value().kind(), c.lowBattery ? Kind::lowBattery : Kind::running);
        if (c.lowBattery) {
            EXPECT_EQ(rig.api->callOrder(), QStringList{QStringLiteral("state:shutting_down")});
            rig.advance(10min);
            EXPECT_EQ(rig.probe->calls().size(), 0u);
        }
    }
}

// A 410 reply to the shutting_down event turns the phase into stopped(removed), and the
// low-battery path does not overwrite it afterwards.
TEST(EngineStep, LowBatteryKeepsARemovalThatItsOwnFlushMet) {
    EngineRig rig;
    rig.conditions->pluggedIn = false;
    rig.conditions->level = 0.1f;
    rig.api->script(Endpoint::state, MonitoringAPIError::http(410));
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    EXPECT_EQ(engine->phase().value(), Phase::stopped(MonitorEngine::StopReason::removed));
}

// The probe is held, so the first reading never finishes. A second tick meanwhile returns done
// without probing again. Pausing then sends app_closing, and when the gate opens the late reading
// is saved (count 1) but not uploaded.
TEST(EngineStep, ASecondTickWhileTheProbeWaitsReturnsAndAPauseMeanwhileKeepsTheLateReadingSaved) {
    EngineRig rig;
    auto engine = rig.make();
    auto gate = rig.probe->hold();
    engine->start(false);
    rig.settle();
    ASSERT_EQ(rig.probe->calls().size(), 1u);
    const auto second = rig.run(engine->tick());
    EXPECT_TRUE(second.done());
    EXPECT_EQ(rig.probe->calls().size(), 1u);

    rig.run(engine->pause());
    EXPECT_EQ(rig.api->callOrder().last(), QStringLiteral("state:app_closing"));
    gate.set();
    rig.settle();
    EXPECT_EQ(engine->savedReadingCount().value(), 1);
    EXPECT_EQ(rig.api->calls(Endpoint::readings), 0u);
}

// heardAgo and triedAgo set the last-heard and last-check times in seconds; statusChecks is the
// expected number of status calls for one tick.
struct HotCase {
    const char* name;
    bool hot;
    int heardAgo;
    int triedAgo;
    bool reconnecting;
    std::size_t statusChecks;
};

// While hot, a status check is counted from the last attempt, not the last contact: 118 s gives
// none and 119 s gives one. Heard 900 s ago but tried 30 s ago gives none, as do reconnecting or
// not being hot.
TEST(EngineStep, HotContactCountsFromTheLastAttemptAt119Seconds) {
    const HotCase cases[] = {
        {"heard 118 s ago", true, 118, 118, false, 0},
        {"heard 119 s ago", true, 119, 119, false, 1},
        {"reconnecting", true, 119, 119, true, 0},
        {"not hot", false, 119, 119, false, 0},
        {"heard long ago, tried 30 s ago", true, 900, 30, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig(false);
        rig.conditions->hot = c.hot;
        auto engine = rig.make();
        engine->start(false);
        Access::setLastStatusCheckAt(*engine, rig.now() - std::chrono::seconds(c.triedAgo));
        Access::setLastHeardAt(*engine, rig.now() - std::chrono::seconds(c.heardAgo));
        Access::setLastReadingAt(*engine, rig.now() - 10s);
        Access::setReconnecting(*engine, c.reconnecting);
        rig.run(engine->tick());
        EXPECT_EQ(rig.api->calls(Endpoint::status), c.statusChecks);
    }
}

// With every call failing 404 for a day, one hot hour stays bounded. 3600 / 120 = 30 contact steps
// plus 3600 / 300 = 12 readings gives 42, under the 45 router lookups allowed, and status calls
// stay at most 32.
TEST(EngineStep, HotAndUnheardTheLoopNeverTicksEverySecond) {
    EngineRig rig;
    rig.conditions->hot = true;
    rig.api->failUntil(rig.now() + 24h, MonitoringAPIError::http(404));
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    rig.advance(1h);
    // One router look per step: a step every 120 s at most, plus the reading every 300 s.
    EXPECT_LE(rig.home->currentCalls, 45);
    EXPECT_LE(rig.api->calls(Endpoint::status), 32u);
}

// Each row departs from the defaults: on Wi-Fi, not hot, not in low power, plugged in, level
// unknown.
struct SpeedCase {
    const char* name;
    int sinceStart;
    std::vector<double> hoursAgo;
    bool onWifi = true;
    bool hot = false;
    bool lowPower = false;
    std::optional<bool> pluggedIn = true;
    std::optional<float> level;
    bool allowed;
};

// Table of speed-test rules. No test is allowed before 1800 s after start. A time 25 h old falls
// outside the day, so 12 h and 7 h leave room, while 20, 13 and 7 h fill the three slots. A test 5
// h 59 min ago is under the six-hour gap. Level 0.49 blocks and 0.5 allows; an unknown plug state,
// being off Wi-Fi, being hot or being in low power each block.
TEST(EngineSpeed, AtMostThreeTestsADaySixHoursApartNotInTheFirstHalfHourAndOnlyOnMains) {
    const SpeedCase cases[] = {
        {.name = "1799 s after start", .sinceStart = 1799, .hoursAgo = {}, .allowed = false},
        {.name = "1800 s after start", .sinceStart = 1800, .hoursAgo = {}, .allowed = true},
        {.name = "25 h, 12 h, 7 h ago", .sinceStart = 7200, .hoursAgo = {25, 12, 7}, .allowed = true},
        {.name = "three in 24 h", .sinceStart = 7200, .hoursAgo = {20, 13, 7}, .allowed = false},
        {.name = "5 h 59 min ago", .sinceStart = 7200, .hoursAgo = {5 + 59.0 / 60}, .allowed = false},
        {.name = "battery 0.49", .sinceStart = 7200, .hoursAgo = {}, .level = 0.49f, .allowed = false},
        {.name = "battery 0.5", .sinceStart = 7200, .hoursAgo = {}, .level = 0.5f, .allowed = true},
        {.name = "plug unknown",
         .sinceStart = 7200,
         .hoursAgo = {},
         .pluggedIn = std::nullopt,
         .allowed = false},
        {.name = "not on Wi-Fi", .sinceStart = 7200, .hoursAgo = {}, .onWifi = false, .allowed = false},
        {.name = "hot", .sinceStart = 7200, .hoursAgo = {}, .hot = true, .allowed = false},
        {.name = "low power", .sinceStart = 7200, .hoursAgo = {}, .lowPower = true, .allowed = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig(false);
        rig.conditions->hot = c.hot;
        rig.conditions->lowPowerMode = c.lowPower;
        rig.conditions->pluggedIn = c.pluggedIn;
        rig.conditions->level = c.level;
        auto engine = rig.make();
        engine->start(false);
        rig.run(engine->tick()); // the published heat
        const Date now = rig.now();
        // startedAt is set after the tick so that the 1799 and 1800 s boundary is measured exactly
        // from now.
        Access::setStartedAt(*engine, now - std::chrono::seconds(c.sinceStart));
        std::vector<double> stored;
        for (double hours : c.hoursAgo) {
            // Stored as seconds since 1970; for example, 7 h ago is now minus 25200.
            stored.push_back(engine_time::secondsSince1970(now) - hours * 3600);
        }
        rig.defaults->setNumberList(MonitorEngine::speedTimesKey(), stored);
        EXPECT_EQ(Access::speedAllowed(*engine, now, c.onWifi), c.allowed);
    }
}

// Times 86400 and 86399 s old leave the tick free to take a speed reading. Recording it appends
// now and drops the time exactly one day old, leaving {now - 86399, now}.
TEST(EngineSpeed, AReadingWithASpeedRecordsItsTimeAndDropsTimesADayOlder) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    Access::setStartedAt(*engine, rig.now() - 2h);
    const double now = engine_time::secondsSince1970(rig.now());
    rig.defaults->setNumberList(MonitorEngine::speedTimesKey(), {now - 86400, now - 86399});
    rig.run(engine->tick());
    ASSERT_TRUE(rig.probe->calls().back().includeSpeed);
    EXPECT_EQ(rig.defaults->numberList(MonitorEngine::speedTimesKey()),
              (std::vector<double>{now - 86399, now}));
    // A stored value of another kind reads as no times at all.
    rig.defaults->setText(MonitorEngine::speedTimesKey(), QStringLiteral("x"));
    EXPECT_TRUE(Access::speedAllowed(*engine, rig.now(), true));
}

// A 401 from the status check removes the device. It clears both buffers, pending events, every
// defaults key, the remembered router and the update, and calls forget once, but keeps the place
// name.
TEST(EngineStop, RemovalClearsEverythingTheDeviceKnewAndKeepsPlaceAndAway) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    MonitorDeviceStatus status = rig.api->device;
    status.placeName = QStringLiteral("Home office");
    status.update =
        MonitorUpdateInfo{MonitorUpdateInfo::Status::available, QStringLiteral("2.0"), std::nullopt};
    Access::apply(*engine, status);
    rig.saveReadings(4);
    rig.saveReadings(3, rig.held.get());
    rig.defaults->setDate(MonitorEngine::pausedAtKey(), rig.now());
    rig.defaults->setNumberList(MonitorEngine::speedTimesKey(), {1.0});
    rig.defaults->setDate(MonitorEngine::unsureSinceKey(), rig.now());
    rig.home->remember(EngineRig::homeRouter());
    // A queued goingToSleep event, so that clearing the pending events is observable.
    Access::queue(*engine, MonitorStateEvent::goingToSleep, rig.now());
    std::vector<Phase> phases;
    int savedWhenStopped = -1;
    // The subscriber receives the current phase first and records the saved count at the moment
    // stopped is published.
    auto watch = engine->phase().subscribe([&](const Phase& phase) {
        phases.push_back(phase);
        if (phase.kind() == Kind::stopped) {
            savedWhenStopped = engine->savedReadingCount().value();
        }
    });

    rig.api->script(Endpoint::status, MonitoringAPIError::http(401));
    rig.run(Access::checkStatus(*engine));

    EXPECT_EQ(engine->phase().value(), Phase::stopped(MonitorEngine::StopReason::removed));
    // Already 0 when stopped arrives, so the buffers are cleared before the phase changes.
    EXPECT_EQ(savedWhenStopped, 0);              // the phase changes last
    EXPECT_EQ(phases.front(), Phase::running()); // the current value first
    EXPECT_EQ(rig.buffer->count(), 0);
    EXPECT_EQ(rig.held->count(), 0);
    EXPECT_EQ(engine->heldReadingCount().value(), 0);
    EXPECT_TRUE(engine->pendingEvents().empty());
    EXPECT_TRUE(rig.defaults->keys().isEmpty());
    EXPECT_FALSE(rig.home->remembered().has_value());
    EXPECT_FALSE(engine->update().value().has_value());
    EXPECT_EQ(engine->placeName().value(), QStringLiteral("Home office"));
    EXPECT_EQ(rig.forgetCalls, 1);
}

// Held readings present at construction make the place unsure. unsureSince comes from the stored
// key when there is one, otherwise from the oldest held reading. The key is not written when
// absent, and the phase stays idle because nothing has started.
TEST(EngineConstruction, HeldReadingsMakeANewEngineUnsureSinceTheStoredOrTheOldestTime) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        EngineRig rig(false);
        rig.saveReadings(2, rig.held.get());
        const Date storedAt = rig.now() - 30min;
        if (stored) {
            rig.defaults->setDate(MonitorEngine::unsureSinceKey(), storedAt);
        }
        auto engine = rig.make();
        EXPECT_TRUE(engine->isPlaceUnsure().value());
        EXPECT_EQ(engine->heldReadingCount().value(), 2);
        // Without a stored key, the oldest of the two saved readings lies 2 minutes back, so
        // unsureSince is now minus 2 minutes.
        EXPECT_EQ(engine->unsureSince(), stored ? storedAt : rig.now() - 2min);
        EXPECT_EQ(rig.defaults->date(MonitorEngine::unsureSinceKey()).has_value(), stored);
        EXPECT_EQ(engine->phase().value(), Phase::idle());
    }
}

} // namespace
} // namespace qv::test
