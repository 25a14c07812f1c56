// The engine's pace in every place and temperature, a wall clock set back, late answers of the
// service, stored values that are no dates, and plans that wake the sleeping loop.

#include "Tests/Engine/EngineRig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using Phase = MonitorEngine::Phase;

MonitoringAPIError disabled(std::optional<std::int64_t> retryAfter = std::nullopt) {
    return MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), retryAfter);
}

// The engine's loop from a start at home, ten minutes cool; then `hot` turns on as it would live,
// and after ten more minutes hot at home the place or the service changes.
struct Running {
    EngineRig rig;
    std::shared_ptr<MonitorEngine> engine = rig.make();
    explicit Running(bool hot) {
        engine->start(false);
        rig.settle();
        rig.advance(10min);
        rig.conditions->hot = hot;
        rig.advance(10min);
    }
    // Steps (one router look each) and status requests in the next `span`.
    std::pair<int, std::size_t> count(std::chrono::milliseconds span) {
        const int looks = rig.home->currentCalls;
        const std::size_t asked = rig.api->calls(Endpoint::status);
        rig.advance(span);
        return {rig.home->currentCalls - looks, rig.api->calls(Endpoint::status) - asked};
    }
};

struct PaceCase {
    const char* name;
    bool hot;
    std::function<void(EngineRig&)> change;
    int fewestSteps;
    int mostSteps;
};

TEST(EnginePace, EveryPlaceAndTemperatureStepsAtTheScheduleOwnPace) {
    const auto away = [](EngineRig& rig) { rig.home->now = EngineRig::otherRouter(); };
    const auto unsure = [](EngineRig& rig) { rig.home->now.reset(); };
    const auto offline = [](EngineRig& rig) {
        rig.api->failUntil(rig.now() + 24h, MonitoringAPIError::offline());
    };
    const PaceCase cases[] = {
        // The 120 s hot contact sets the pace at home, away and unsure alike.
        {"hot home", true, [](EngineRig&) {}, 29, 37},
        {"hot away", true, away, 29, 31},
        {"hot unsure", true, unsure, 29, 37},
        // Reconnecting: the reading (every 300 s) and the back-off (120 to 150 s) set it.
        {"hot offline", true, offline, 20, 40},
        {"away", false, away, 59, 61},
        {"unsure", false, unsure, 59, 61},
        {"offline", false, offline, 59, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running run(c.hot);
        c.change(run.rig);
        run.rig.advance(1h);
        const int steps = run.count(1h).first;
        EXPECT_GE(steps, c.fewestSteps);
        EXPECT_LE(steps, c.mostSteps);
    }
}

TEST(EnginePace, HotAwayStillAsksForTheStatusAboutEveryFiveMinutesAndHomeAgainChecksAtOnce) {
    Running run(true);
    run.rig.home->now = EngineRig::otherRouter();
    run.rig.advance(1h);
    const auto [steps, asked] = run.count(1h);
    // At the first step 300 s after the last check: every third step, 360 s apart.
    EXPECT_EQ(asked, 10u);
    EXPECT_LE(steps, 31);
    run.rig.home->now = EngineRig::homeRouter();
    run.rig.api->clearCalls();
    run.rig.advance(120s);
    EXPECT_TRUE(run.rig.api->callOrder().contains(QStringLiteral("state:back_home")));
    EXPECT_GE(run.rig.api->calls(Endpoint::status), 1u);
}

// --- The wall clock set back a day

struct ClockCase {
    const char* name;
    // Runs before the clock is set back.
    std::function<void(Running&)> before;
    // How long after the step the effect must be seen, at the latest.
    std::chrono::minutes within;
    std::function<bool(Running&)> seen;
};

TEST(EngineClock, EveryStoredInstantAheadOfAClockSetBackADayCountsAsNow) {
    const ClockCase cases[] = {
        {"a backlog paced 5 s apart goes on",
         [](Running& run) {
             run.rig.saveReadings(600);
             Access::setUploadNotBefore(*run.engine, run.rig.now() + 5s);
             run.rig.api->clearCalls();
         },
         2min, [](Running& run) { return run.rig.api->calls(Endpoint::readings) >= 2; }},
        {"a back-off ends",
         [](Running& run) {
             run.rig.api->script(Endpoint::readings, MonitoringAPIError::offline());
             run.rig.api->script(Endpoint::status, MonitoringAPIError::offline(), 3);
             run.rig.advance(3min);
             ASSERT_TRUE(run.engine->isReconnecting());
             run.rig.api->clearCalls();
         },
         10min, [](Running& run) { return run.rig.api->calls(Endpoint::readings) >= 1; }},
        {"a 3.5-minute server pause ends",
         [](Running& run) {
             run.rig.api->script(Endpoint::status, disabled(210));
             run.rig.run(Access::checkStatus(*run.engine));
         },
         7min, // its end, with the random spread, is 360 s after it began
         [](Running& run) { return run.engine->phase().value() == Phase::running(); }},
        {"away, the service still hears every five minutes",
         [](Running& run) {
             run.rig.home->now = EngineRig::otherRouter();
             run.rig.advance(10min);
             run.rig.api->clearCalls();
         },
         11min, [](Running& run) { return run.rig.api->calls(Endpoint::status) >= 2; }},
        {"the service's checkNow is granted",
         [](Running& run) {
             auto check = run.rig.api->device;
             check.checkNow = true;
             Access::apply(*run.engine, check);
             run.rig.advance(2min);
         },
         5min,
         [](Running& run) {
             const auto taken = run.rig.probe->calls().size();
             auto check = run.rig.api->device;
             check.checkNow = true;
             Access::apply(*run.engine, check);
             return run.engine->schedule().extraReadingAt.has_value() ||
                    run.rig.probe->calls().size() > taken;
         }},
        {"speed tests wait six hours, not a day more",
         [](Running& run) {
             Access::setStartedAt(*run.engine, run.rig.now() - 2h);
             run.rig.defaults->setNumberList(MonitorEngine::speedTimesKey(),
                                             {engine_time::secondsSince1970(run.rig.now() - 7h)});
         },
         std::chrono::minutes(6 * 60 + 1),
         [](Running& run) {
             // Speed tests since the step: the first one six hours after it.
             const Date stepped = run.rig.now() - std::chrono::minutes(6 * 60 + 1);
             std::vector<Date> tests;
             for (const auto& call : run.rig.probe->calls()) {
                 if (call.includeSpeed && call.at > stepped && call.at <= run.rig.now()) {
                     tests.push_back(call.at);
                 }
             }
             return tests.size() == 1 && tests.front() >= stepped + 6h;
         }},
        {"unsure, then away dates away no later than now",
         [](Running& run) {
             run.rig.home->now.reset();
             run.rig.advance(2min);
         },
         2min,
         [](Running& run) {
             run.rig.home->now = EngineRig::otherRouter();
             run.rig.api->hold(Endpoint::state);
             run.rig.advance(1min);
             const auto& pending = run.engine->pendingEvents();
             return !pending.empty() && pending.back().first == Event::away &&
                    pending.back().second <= run.rig.now();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running run(false);
        c.before(run);
        run.rig.stepClock(-24h);
        run.rig.advance(c.within);
        EXPECT_TRUE(c.seen(run));
    }
}

TEST(EngineClock, AClockSetForwardKeepsThePlannedWaits) {
    Running run(false);
    run.rig.saveReadings(600);
    Access::setUploadNotBefore(*run.engine, run.rig.now() + 600s);
    run.rig.api->clearCalls();
    run.rig.stepClock(24h);
    run.rig.run(run.engine->tick());
    EXPECT_EQ(run.rig.api->calls(Endpoint::readings), 1u); // the wait has passed for the new clock
    run.rig.api->clearCalls();
    Access::setUploadNotBefore(*run.engine, run.rig.now() + 590s);
    run.rig.advance(589s);
    EXPECT_EQ(run.rig.api->calls(Endpoint::readings), 0u);
    run.rig.advance(2s);
    EXPECT_EQ(run.rig.api->calls(Endpoint::readings), 1u);
}

// --- A late answer that the service has paused monitoring

struct LateCase {
    const char* name;
    // What happens while an upload is under way; the upload is then answered "MONITORING_DISABLED".
    std::function<void(Running&)> meanwhile;
    Phase::Kind phase;
};

TEST(EngineServerPause, ALateAnswerChangesThePhaseOnlyWhileRunning) {
    const LateCase cases[] = {
        {"the person's pause", [](Running& run) { run.rig.run(run.engine->pause()); }, Kind::paused},
        {"sleep", [](Running& run) { run.rig.run(run.engine->prepareForSleep(Event::goingToSleep, 5)); },
         Kind::paused},
        {"removal",
         [](Running& run) {
             run.rig.api->script(Endpoint::status, MonitoringAPIError::http(410));
             run.rig.run(Access::checkStatus(*run.engine));
         },
         Kind::stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running run(false);
        auto gate = run.rig.api->hold(Endpoint::readings);
        run.rig.api->failUntil(run.rig.now() + 24h, disabled());
        run.rig.advance(60s); // the step's upload waits for its answer
        ASSERT_EQ(run.rig.api->inFlight(), 1);
        c.meanwhile(run);
        const Phase phase = run.engine->phase().value();
        ASSERT_EQ(phase.kind(), c.phase);
        run.rig.api->clearCalls();
        gate.release();
        run.rig.settle();
        EXPECT_EQ(run.engine->phase().value(), phase);
        EXPECT_FALSE(run.engine->hasPauseRetryTask());
        if (c.phase == Kind::paused) {
            // The pause's own events go out as for any pause.
            EXPECT_FALSE(run.rig.api->callsTo(Endpoint::state).empty());
        }
        const auto readings = run.rig.probe->calls().size();
        run.rig.advance(40min);
        EXPECT_EQ(run.rig.probe->calls().size(), readings);
        EXPECT_EQ(run.engine->phase().value(), phase);
        EXPECT_LE(run.rig.forgetCalls, 1);
    }
}

TEST(EngineServerPause, APersonPausingAnUploadInFlightSendsAppClosingAndStaysTheirs) {
    Running run(false);
    auto gate = run.rig.api->hold(Endpoint::readings);
    run.rig.api->script(Endpoint::readings, disabled(), 2);
    run.rig.advance(60s);
    auto paused = run.rig.run(run.engine->pause());
    gate.release();
    run.rig.settle();
    EXPECT_TRUE(paused.done());
    EXPECT_EQ(run.engine->phase().value().kind(), Kind::paused);
    EXPECT_TRUE(run.rig.api->callOrder().contains(QStringLiteral("state:app_closing")));
    EXPECT_TRUE(run.engine->pendingEvents().empty());
    run.engine->resume(std::nullopt);
    EXPECT_EQ(run.engine->phase().value(), Phase::running());
}

// --- Stored values that are no dates

TEST(EngineStoredValues, NumbersAndDatesOutsideTheDateRangeReadAsAbsentOrTheDistantPast) {
    constexpr auto huge = std::numeric_limits<double>::max();
    const std::vector<double> speedCases[] = {
        {9.3e15},
        {-9.3e15},
        {huge},
        {-huge},
        {std::numeric_limits<double>::infinity()},
        {std::numeric_limits<double>::quiet_NaN()},
        {253402300800.0},
        {-62135596801.0},
    };
    for (const auto& stored : speedCases) {
        SCOPED_TRACE(stored.front());
        EngineRig rig(false);
        auto engine = rig.make();
        engine->start(false);
        Access::setStartedAt(*engine, rig.now() - 2h);
        rig.defaults->setNumberList(MonitorEngine::speedTimesKey(), stored);
        EXPECT_TRUE(Access::speedAllowed(*engine, rig.now(), true));
        rig.run(engine->tick());
        ASSERT_TRUE(rig.probe->calls().back().includeSpeed);
        // Recording the test keeps only real times.
        EXPECT_EQ(rig.defaults->numberList(MonitorEngine::speedTimesKey()),
                  (std::vector<double>{engine_time::secondsSince1970(rig.now())}));
    }

    const Date extremes[] = {Date(std::chrono::milliseconds(std::numeric_limits<std::int64_t>::min())),
                             Date(std::chrono::milliseconds(std::numeric_limits<std::int64_t>::max())),
                             MonitorTime::earliest - 1ms, MonitorTime::latest + 1ms};
    for (const Date stored : extremes) {
        SCOPED_TRACE(stored.time_since_epoch().count());
        // Held readings with a stored time they became unsure: the oldest reading's time instead.
        EngineRig rig(false);
        rig.saveReadings(3, rig.held.get());
        rig.defaults->setDate(MonitorEngine::unsureSinceKey(), stored);
        rig.defaults->setDate(MonitorEngine::pausedAtKey(), stored);
        rig.home->home = EngineRig::homeRouter();
        auto engine = rig.make();
        EXPECT_EQ(engine->unsureSince(), rig.now() - 3min);
        // A stored pause that is no date is no pause: nothing to resume from.
        engine->start(false);
        EXPECT_FALSE(engine->notice().value().has_value());
        EXPECT_TRUE(engine->pendingEvents().empty());
        rig.home->now = EngineRig::otherRouter();
        rig.run(engine->tick());
        const auto sent = rig.api->callsTo(Endpoint::state);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front().at, rig.now() - 3min);
    }
}

// --- Plans made outside the loop's step

struct OutsideCase {
    const char* name;
    std::function<void(Running&)> prepare;
    // Readings and uploads within a few seconds of the answer that made the plan.
    std::size_t readings;
    std::size_t uploads;
};

TEST(EngineLoop, APlanMadeOutsideTheStepWakesTheSleepingLoop) {
    // A minute after the last hot reading, so an extra reading may be taken at once.
    const OutsideCase cases[] = {
        {"checkNow granted by a flush after the network came back",
         [](Running& run) {
             run.rig.saveReadings(1);
             run.rig.api->checkNowOnce = true;
         },
         1, 2}, // the extra reading is uploaded too
        {"the next batch of a backlog 5 s later", [](Running& run) { run.rig.saveReadings(300); }, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running run(true); // hot: the loop sleeps up to two minutes
        run.rig.advance(65s);
        c.prepare(run);
        const auto readings = run.rig.probe->calls().size();
        run.rig.api->clearCalls();
        run.rig.run(run.engine->networkCameBack());
        run.rig.advance(6s);
        EXPECT_EQ(run.rig.probe->calls().size() - readings, c.readings);
        EXPECT_EQ(run.rig.api->calls(Endpoint::readings), c.uploads);
    }
}

} // namespace
} // namespace qv::test
