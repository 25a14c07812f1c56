/*
 * Checks how the monitor controller handles system sleep, wake, power-off and network changes,
 * using a rig with a simulated clock, API, network and login manager. Each test builds its own
 * rig, drives the controller by firing system events or calling its handlers, moves the clock with
 * advance and lets queued work finish with runUntilIdle. It then checks the engine phase, the
 * calls the API received, the holds counted by the login manager, and the controller's flags. The
 * two helpers count state calls for one event and put a launched controller into the paused phase.
 */
#include "Tests/Controller/ControllerTestSupport.h"

namespace qv::test {
namespace {

// Counts only the state calls that carried the given event, so a test can show that repeated
// triggers sent that event exactly once.
int stateCalls(const ControllerRig& rig, MonitorStateEvent event) {
    int count = 0;
    for (const auto& call : rig.api->callsTo(Endpoint::state)) {
        count += call.event == event ? 1 : 0;
    }
    return count;
}

// Puts the computer to sleep and lets the before-sleep work finish.
void sleepNow(ControllerRig& rig, MacMonitorController& c) {
    c.handle(MacSystemEvent::willSleep);
    rig.runUntilIdle();
    // A fatal assertion in a void helper leaves only the helper, so the calling test carries on
    // even if the engine did not pause.
    ASSERT_EQ(c.engine()->phase()->kind(), PhaseKind::paused);
}

// Sleep is reported twice, once through handle and once through systemWillSleep. With the state
// request held open, the allow callback must still run at the 4 s limit, and only one goingToSleep
// may be sent.
TEST(ControllerSleep, SleepReportedTwiceSendsOnceAndIsHeldAtMostTheLimit) {
    ControllerRig rig;
    Launched c(rig);
    // The gate keeps state requests unanswered until release, so the work before sleep cannot
    // finish by itself.
    auto gate = rig.api->hold(Endpoint::state);
    std::optional<Date> allowedAt;
    c->handle(MacSystemEvent::willSleep);
    c->systemWillSleep([&] { allowedAt = rig.now(); });
    rig.runUntilIdle();
    // The work waits for the service.
    EXPECT_EQ(rig.api->inFlight(), 1);
    EXPECT_TRUE(c->isAsleep());
    EXPECT_EQ(c->wakeCycle(), 1);
    const Date began = rig.now();
    // The clock only moves through advance, so began is also when sleep was reported: at 3.9 s the
    // callback has not run, and at 4.0 s it has.
    rig.advance(3900ms);
    EXPECT_FALSE(allowedAt);
    rig.advance(100ms);
    ASSERT_TRUE(allowedAt);
    EXPECT_EQ(*allowedAt - began, 4s);
    gate.release();
    rig.runUntilIdle();
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::goingToSleep), 1);
}

// The sleep hold taken at launch must stay while the state request is pending and must be given
// back once the request completes.
TEST(ControllerSleep, SleepHoldIsReleasedWhenTheWorkIsDone) {
    ControllerRig rig;
    Launched c(rig);
    auto gate = rig.api->hold(Endpoint::state);
    ASSERT_EQ(rig.loginManager->heldCount(QStringLiteral("sleep")), 1);
    rig.events->fire(MacSystemEvent::willSleep);
    rig.sleepHold->handleWillSleep();
    rig.runUntilIdle();
    EXPECT_EQ(rig.loginManager->heldCount(QStringLiteral("sleep")), 1);
    // One second is under the 4 s limit, so the drop to zero below comes from the finished work
    // and not from the limit.
    rig.advance(1s);
    gate.release();
    rig.runUntilIdle();
    EXPECT_EQ(rig.loginManager->heldCount(QStringLiteral("sleep")), 0);
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::goingToSleep), 1);
}

// After the controller is destroyed, events from the services that outlive it must leave no sleep
// or shutdown hold and send nothing.
TEST(ControllerSleep, ServicesOutlivingTheControllerLetTheSystemGoOn) {
    ControllerRig rig;
    Launched c(rig);
    c.controller.reset();
    rig.events->fire(MacSystemEvent::willSleep);
    rig.sleepHold->handleWillSleep();
    rig.sleepHold->handleWillPowerOff();
    rig.network->setOnline(false);
    rig.network->setOnline(true);
    rig.runUntilIdle();
    EXPECT_EQ(rig.loginManager->heldCount(QStringLiteral("sleep")), 0);
    EXPECT_EQ(rig.loginManager->heldCount(QStringLiteral("shutdown")), 0);
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::goingToSleep), 0);
}

// Each case leaves nothing to send before sleep, so the allow callback must run inside
// systemWillSleep, before any queued work runs.
TEST(ControllerSleep, NothingToDoBeforeSleepAllowsAtOnce) {
    struct Case {
        const char* name;
        bool paired;
        bool pausedByPerson;
        std::function<void(ControllerRig&, MacMonitorController&)> arrange;
    };
    const Case cases[] = {
        {"no engine", false, false, {}},
        {"paused by the person", true, true, {}},
        {"paused by the service", true, false,
         [](ControllerRig& rig, MacMonitorController& c) { serverPauses(rig, c); }},
        {"stopped", true, false,
         [](ControllerRig& rig, MacMonitorController& c) {
             // The token is missing only while the engine starts and is then stored again, so the
             // rig looks paired while the engine stays as that start left it.
             rig.dropToken();
             c.engine()->start(false);
             rig.storeToken();
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        if (k.paired) {
            rig.storeToken();
        }
        // Written before the controller is made, so the value is already in the defaults when it
        // launches.
        rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), k.pausedByPerson);
        auto c = rig.make();
        c->launch();
        rig.runUntilIdle();
        if (k.arrange) {
            k.arrange(rig, *c);
        }
        bool allowed = false;
        c->handle(MacSystemEvent::willSleep);
        c->systemWillSleep([&] { allowed = true; });
        // Checked before runUntilIdle, which shows the callback ran at once.
        EXPECT_TRUE(allowed);
        EXPECT_FALSE(c->isAsleep());
        EXPECT_EQ(c->wakeCycle(), 0);
        rig.runUntilIdle();
        EXPECT_EQ(stateCalls(rig, MonitorStateEvent::goingToSleep), 0);
    }
}

// One sleep and one wake bring wakeCycle from 0 to 2. The wokeUp event carries the time of
// didWake, ten minutes after sleep.
TEST(ControllerWake, OnlineWakeResumesAtOnceWithTheWakeTime) {
    ControllerRig rig;
    Launched c(rig);
    sleepNow(rig, *c.controller);
    rig.advance(10min);
    // Records every value the flag takes, so everWas shows it never became true, not even briefly.
    Recorded waiting(c->waitingForNetwork());
    const Date wokeAt = rig.now();
    c->handle(MacSystemEvent::didWake);
    rig.runUntilIdle();
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
    ASSERT_FALSE(c.engine().pendingEvents().empty());
    EXPECT_EQ(c.engine().pendingEvents().back(), std::make_pair(MonitorStateEvent::wokeUp, wokeAt));
    EXPECT_FALSE(waiting.everWas(true));
    EXPECT_FALSE(c->isAsleep());
    EXPECT_FALSE(c->hasSleepWork());
    EXPECT_EQ(c->wakeCycle(), 2);
}

// Going offline before didWake makes the controller wait. It resumes when the network returns at
// 30 s, or at 90 s without a network, and wokeUp still carries the wake time.
TEST(ControllerWake, OfflineWakeWaitsForTheNetworkOrItsLimit) {
    for (const bool networkReturns : {true, false}) {
        SCOPED_TRACE(networkReturns ? "network back after 30 s" : "network never back");
        ControllerRig rig;
        Launched c(rig);
        sleepNow(rig, *c.controller);
        rig.advance(10min);
        rig.network->setOnline(false);
        const Date wokeAt = rig.now();
        c->handle(MacSystemEvent::didWake);
        rig.runUntilIdle();
        EXPECT_TRUE(*c->waitingForNetwork());
        rig.advance(30s);
        EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);
        if (networkReturns) {
            rig.network->setOnline(true);
            rig.runUntilIdle();
        } else {
            // 30 s + 59 s = 89 s is still short of the limit; one more second reaches 90 s and
            // resumes.
            rig.advance(59s);
            EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);
            rig.advance(1s);
        }
        EXPECT_FALSE(*c->waitingForNetwork());
        EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
        ASSERT_FALSE(c.engine().pendingEvents().empty());
        EXPECT_EQ(c.engine().pendingEvents().back(), std::make_pair(MonitorStateEvent::wokeUp, wokeAt));
    }
}

TEST(ControllerWake, NoResumeAfterSleepingAgainOrThePersonsPause) {
    {
        SCOPED_TRACE("asleep again before the network came back");
        ControllerRig rig;
        Launched c(rig);
        sleepNow(rig, *c.controller);
        rig.network->setOnline(false);
        c->handle(MacSystemEvent::didWake);
        rig.runUntilIdle();
        rig.advance(10s);
        // A new sleep during the wait must cancel it, so passing the 90 s limit neither resumes
        // the engine nor leaves the flag set.
        c->handle(MacSystemEvent::willSleep);
        rig.runUntilIdle();
        rig.advance(90s);
        EXPECT_FALSE(*c->waitingForNetwork());
        EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);
    }
    {
        SCOPED_TRACE("paused by the person while waiting");
        ControllerRig rig;
        Launched c(rig);
        sleepNow(rig, *c.controller);
        rig.network->setOnline(false);
        c->handle(MacSystemEvent::didWake);
        rig.runUntilIdle();
        // The person's pause runs to completion in this task before the network returns, and must
        // win over the pending wait.
        startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->pause(); });
        rig.runUntilIdle();
        rig.network->setOnline(true);
        rig.runUntilIdle();
        EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);
    }
    {
        SCOPED_TRACE("the controller went away while waiting");
        ControllerRig rig;
        Launched c(rig);
        sleepNow(rig, *c.controller);
        rig.network->setOnline(false);
        c->handle(MacSystemEvent::didWake);
        rig.runUntilIdle();
        // The copied engine pointer keeps the engine alive after the controller is gone, so the
        // test can check that the wait's limit does not resume it.
        const auto engine = c->engine();
        c.controller.reset();
        rig.advance(90s);
        EXPECT_EQ(engine->phase()->kind(), PhaseKind::paused);
    }
}

// Two power-off notices send shuttingDown once and pause the engine. Without a shutdown,
// housekeeping undoes this at 60 s but not at 59 s, running the engine again and bringing back
// quit-message work.
TEST(ControllerPowerOff, SendsOnceAndIsUndoneWhenNoShutdownFollows) {
    ControllerRig rig;
    Launched c(rig);
    c->handle(MacSystemEvent::willPowerOff);
    rig.runUntilIdle();
    c->handle(MacSystemEvent::willPowerOff);
    rig.runUntilIdle();
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::shuttingDown), 1);
    EXPECT_TRUE(c->isPoweringOff());
    // The clock has not moved since the rig began, so the power-off time equals rig.start.
    EXPECT_EQ(c->poweringOffAt(), rig.start);
    EXPECT_FALSE(c->quitMessageWork());
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);

    rig.advance(59s);
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->housekeeping(); });
    rig.runUntilIdle();
    EXPECT_TRUE(c->isPoweringOff());
    rig.advance(1s);
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->housekeeping(); });
    rig.runUntilIdle();
    EXPECT_FALSE(c->isPoweringOff());
    EXPECT_FALSE(c->poweringOffAt());
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
    EXPECT_TRUE(c->quitMessageWork());
}

TEST(ControllerPowerOff, ShutdownIsHeldAtMostTheLimit) {
    ControllerRig rig;
    Launched c(rig);
    auto gate = rig.api->hold(Endpoint::state);
    std::optional<Date> allowedAt;
    c->systemWillPowerOff([&] { allowedAt = rig.now(); });
    c->handle(MacSystemEvent::willPowerOff);
    rig.runUntilIdle();
    EXPECT_EQ(rig.api->inFlight(), 1);
    rig.advance(2900ms);
    EXPECT_FALSE(allowedAt);
    rig.advance(100ms);
    ASSERT_TRUE(allowedAt);
    EXPECT_EQ(*allowedAt, rig.start + 3s);
    gate.release();
    rig.runUntilIdle();
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::shuttingDown), 1);

    // Nothing to send: allowed at once.
    ControllerRig idle;
    // Made but not launched, this controller has nothing to send, so the callback runs inside the
    // call.
    auto none = idle.make();
    bool allowed = false;
    none->systemWillPowerOff([&] { allowed = true; });
    EXPECT_TRUE(allowed);
}

// Paused by the person, power-off sends no shuttingDown, and housekeeping at 120 s still does not
// undo it.
TEST(ControllerPowerOff, UndoWaitsForAnEngineAndThePersonsConsent) {
    ControllerRig rig;
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    Launched c(rig);
    c->handle(MacSystemEvent::willPowerOff);
    rig.runUntilIdle();
    EXPECT_EQ(stateCalls(rig, MonitorStateEvent::shuttingDown), 0);
    rig.advance(120s);
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->housekeeping(); });
    rig.runUntilIdle();
    EXPECT_TRUE(c->isPoweringOff());
}

// One engine tick answered by the scripted error puts the engine into pausedByServer. Housekeeping
// then asks for status only once 60 s have passed, and the engine runs again.
TEST(ControllerHousekeeping, RetriesTheServicesPauseOnceItsTimeHasCome) {
    ControllerRig rig;
    Launched c(rig);
    rig.api->script(Endpoint::state,
                    MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), 30));
    startTask([e = c->engine()]() -> QCoro::Task<> { co_await e->tick(); });
    rig.runUntilIdle();
    ASSERT_EQ(c.engine().phase()->kind(), PhaseKind::pausedByServer);
    // Calls made while reaching the pause are cleared, so the counts below cover housekeeping
    // alone.
    rig.api->clearCalls();
    // Runs one housekeeping pass and waits for it to finish.
    const auto keep = [&] {
        startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->housekeeping(); });
        rig.runUntilIdle();
    };
    keep();
    rig.advance(59s);
    keep();
    EXPECT_EQ(rig.api->calls(Endpoint::status), 0u);
    rig.advance(1s);
    keep();
    EXPECT_EQ(rig.api->calls(Endpoint::status), 1u);
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
}

// No housekeeping is called here, so a timer must undo the unused power-off somewhere between 59 s
// and 120 s after it.
TEST(ControllerHousekeeping, TimerUndoesAPowerOffThatDidNotHappen) {
    ControllerRig rig;
    Launched c(rig, true);
    c->handle(MacSystemEvent::willPowerOff);
    rig.runUntilIdle();
    ASSERT_TRUE(c->isPoweringOff());
    rig.advance(59s);
    EXPECT_TRUE(c->isPoweringOff());
    rig.advance(61s);
    EXPECT_FALSE(c->isPoweringOff());
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
}

TEST(ControllerNetwork, BackOnlineNudgesTheEngineOnlyWhenSomethingWaits) {
    {
        SCOPED_TRACE("nothing waiting");
        ControllerRig rig;
        Launched c(rig);
        // Calls made during launch are noted, so only calls caused by coming back online are
        // compared.
        const auto before = rig.api->calls().size();
        rig.network->setOnline(false);
        rig.network->setOnline(true);
        rig.runUntilIdle();
        EXPECT_EQ(rig.api->calls().size(), before);
    }
    {
        SCOPED_TRACE("saved readings");
        ControllerRig rig;
        // The reading is saved before launch, so the engine starts with one saved reading to send.
        rig.buffer->append({readingAt("2026-03-02T08:59:00Z")}, rig.now());
        Launched c(rig);
        ASSERT_EQ(*c.engine().savedReadingCount(), 1);
        rig.network->setOnline(false);
        rig.network->setOnline(true);
        rig.runUntilIdle();
        EXPECT_EQ(rig.api->calls(Endpoint::readings), 1u);
    }
    {
        SCOPED_TRACE("paused engine");
        ControllerRig rig;
        rig.buffer->append({readingAt("2026-03-02T08:59:00Z")}, rig.now());
        rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
        Launched c(rig);
        rig.network->setOnline(false);
        rig.network->setOnline(true);
        rig.runUntilIdle();
        // Even with a saved reading, a paused engine gets no calls.
        EXPECT_EQ(rig.api->calls().size(), 0u);
    }
}

// The limits are 100 s, 10 s and -5 s. The negative limit answers false at once, and the 10 s
// limit answers false by 20 s. The waiter count still reads 3, so answered waiters stay counted
// until the network change. That change answers the waiting one true and clears all three, and the
// later expiry of the 100 s limit does not overwrite the answer.
TEST(ControllerNetwork, WaitersResumeOnceWithTheFirstAnswer) {
    ControllerRig rig;
    auto c = rig.make();
    rig.network->setOnline(false);
    std::vector<std::optional<bool>> answers(3);
    const double limits[] = {100, 10, -5};
    for (std::size_t i = 0; i < 3; ++i) {
        startTask(
            [&, i, c = c.get()]() -> QCoro::Task<> { answers[i] = co_await c->waitForNetwork(limits[i]); });
    }
    rig.runUntilIdle();
    EXPECT_EQ(answers[2], false);
    rig.advance(20s);
    EXPECT_EQ(answers[1], false);
    EXPECT_FALSE(answers[0]);
    EXPECT_EQ(c->networkWaiterCount(), 3u);
    c->networkChanged(true);
    rig.runUntilIdle();
    EXPECT_EQ(answers[0], true);
    EXPECT_EQ(answers[1], false);
    EXPECT_EQ(c->networkWaiterCount(), 0u);
    rig.advance(200s);
    EXPECT_EQ(answers[0], true);

    // Online already: true at once.
    rig.network->setOnline(true);
    std::optional<bool> online;
    startTask([&, c = c.get()]() -> QCoro::Task<> { online = co_await c->waitForNetwork(5); });
    rig.runUntilIdle();
    EXPECT_EQ(online, true);
}

// A notice comes only for a sleep of at least 60 s, on a paired computer that is not paused. Sleep
// is reported a second time halfway through, and the notice must still start at the first report.
TEST(ControllerSleepNotice, LongSleepsOfAPairedRunningComputer) {
    struct Case {
        const char* name;
        std::chrono::seconds slept;
        bool paired;
        bool paused;
        bool notice;
    };
    for (const Case& k :
         {Case{"59 s", 59s, true, false, false}, Case{"60 s", 60s, true, false, true},
          Case{"no token", 600s, false, false, false}, Case{"paused", 600s, true, true, false}}) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        if (k.paired) {
            rig.storeToken();
        }
        rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), k.paused);
        auto c = rig.make();
        const Date from = rig.now();
        c->handle(MacSystemEvent::willSleep);
        rig.advance(k.slept / 2);
        c->handle(MacSystemEvent::willSleep);
        rig.advance(k.slept - k.slept / 2);
        c->handle(MacSystemEvent::didWake);
        rig.runUntilIdle();
        EXPECT_FALSE(c->sleptAt());
        if (k.notice) {
            // For the 60 s case the notice spans from the first report to that report plus 60 s.
            EXPECT_EQ(*c->sleepNotice(), (MacMonitorController::SleepNotice{from, from + k.slept}));
            c->sleepNoticeSeen();
        }
        // Once the notice has been seen, or when none was due, the inner optional is empty.
        EXPECT_FALSE(c->sleepNotice()->has_value());
    }
}

// Of the six events fired, only willSleep, didWake and willPowerOff write lifecycle lines, in
// firing order. Lines from launch are cleared first.
TEST(ControllerEvents, LifecycleLinesForTheThreeEventsOnly) {
    ControllerRig rig;
    Launched c(rig);
    rig.lifecycle->clear();
    for (const auto event :
         {MacSystemEvent::screenLocked, MacSystemEvent::screensSlept, MacSystemEvent::willSleep,
          MacSystemEvent::didWake, MacSystemEvent::sessionResigned, MacSystemEvent::willPowerOff}) {
        rig.events->fire(event);
        rig.runUntilIdle();
    }
    EXPECT_EQ(*rig.lifecycle,
              (QStringList{QStringLiteral("system event willSleep; paired true, paused false"),
                           QStringLiteral("system event didWake; paired true, paused false"),
                           QStringLiteral("system event willPowerOff; paired true, paused false")}));
}

} // namespace
} // namespace qv::test
