/*
 * Tests MacMonitorController, built on a ControllerRig of fakes. At launch the token stores decide
 * between setup and a running engine, and pause and resume follow the engine and the stored paused
 * flag. Removal clears state only on answers that mean the device is gone. Published values, quit
 * work, start at login and error words are covered too. Launched gives a controller that has
 * already launched; rig.runUntilIdle drives posted work, and rig.advance moves virtual time.
 */
#include "Tests/Controller/ControllerTestSupport.h"

#include "Core/Async/PostedWork.h"
#include "Core/Monitoring/Client/MonitorPairingDeviceAPI.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "Tests/Support/FakePowerSupply.h"

#include <QTemporaryDir>

namespace qv::test {
namespace {

using Activity = MacMonitorController::Activity;
using Status = MacAppService::Status;

TEST(ControllerLaunch, PairedLaunchConnectsEverythingOnceAndStartsTheEngine) {
    ControllerRig rig;
    Launched c(rig);
    ASSERT_TRUE(c->engine());
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
    // Started after a relaunch: the engine queued its woke-up event.
    ASSERT_FALSE(c.engine().pendingEvents().empty());
    EXPECT_EQ(c.engine().pendingEvents().back().first, MonitorStateEvent::wokeUp);
    EXPECT_FALSE(*c->showSetup());
    // One lifecycle line records paired and paused as they stood at launch.
    EXPECT_EQ(*rig.lifecycle, QStringList{QStringLiteral("monitor running: paired true, paused false")});

    // A second launch must change nothing: the start counts stay at 1, the engine pointer is
    // unchanged, and no lifecycle line is added.
    const auto engine = c->engine();
    c->launch();
    rig.runUntilIdle();
    EXPECT_EQ(rig.events->startCalls, 1);
    EXPECT_EQ(rig.network->startCalls, 1);
    EXPECT_EQ(rig.loginManager->watchCalls, 1);
    EXPECT_EQ(c->engine(), engine);
    EXPECT_EQ(rig.lifecycle->size(), 1);
    EXPECT_TRUE(rig.sleepHold->isStarted());
}

TEST(ControllerLaunch, PausedPersonKeepsTheEngineIdleUntilResume) {
    ControllerRig rig;
    // Settings stored as if by an earlier run are read at launch.
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Office"));
    Launched c(rig);
    EXPECT_TRUE(*c->pausedByPerson());
    EXPECT_EQ(*c->placeName(), QStringLiteral("Office"));
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::idle);
    EXPECT_EQ(rig.lifecycle->last(), QStringLiteral("monitor running: paired true, paused true"));

    // resume also clears the stored flag, so a later launch would not start paused.
    c->resume();
    EXPECT_FALSE(*c->pausedByPerson());
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), false);
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
    // A start that is no relaunch queues no woke-up event.
    EXPECT_TRUE(c.engine().pendingEvents().empty());
}

TEST(ControllerLaunch, WithoutTokenOpensSetup) {
    ControllerRig rig;
    auto c = rig.make();
    c->launch();
    rig.runUntilIdle();
    EXPECT_FALSE(c->engine());
    EXPECT_TRUE(*c->showSetup());
    EXPECT_EQ(rig.lifecycle->last(), QStringLiteral("monitor running: paired false, paused false"));
}

// How the Secret Service answers at launch decides between setup and monitoring: absent, it holds
// nothing and the file store is the store; locked or not answering, it may hold the token, so the
// computer stays paired and the menu says why the token cannot be read. The launch decides once the
// launch-time read of the identity has answered.
TEST(ControllerLaunch, TheTokenStoresAnswerDecidesBetweenSetupAndMonitoring) {
    // keyringToken puts the token in the modern store and fileToken puts it in the legacy file
    // store; paired is the expected outcome.
    enum class Keyring { reachable, locked, notAnswering, absent };
    struct Case {
        const char* name;
        Keyring keyring;
        bool keyringToken;
        bool fileToken;
        bool paired;
    };
    const std::vector<Case> cases{
        {"absent, nothing stored", Keyring::absent, false, false, false},
        {"absent, token in the file", Keyring::absent, false, true, true},
        {"locked with the token inside", Keyring::locked, true, false, true},
        {"not answering with the token inside", Keyring::notAnswering, true, false, true},
        {"reachable, no item", Keyring::reachable, false, false, false},
        {"reachable, token", Keyring::reachable, true, false, true},
    };
    for (const auto& row : cases) {
        ControllerRig rig;
        if (row.keyringToken) {
            rig.storeToken();
        }
        if (row.fileToken) {
            rig.legacy->put(MonitorTokenStore::service(), MonitorTokenStore::account(), "file-token");
        }
        const bool unreadable = row.keyring == Keyring::locked || row.keyring == Keyring::notAnswering;
        rig.modern->unavailable = unreadable;
        // unavailableCause is set in every row but only matters when unavailable is true.
        rig.modern->unavailableCause = row.keyring == Keyring::locked
                                           ? SecretStoreFailure::Cause::locked
                                           : SecretStoreFailure::Cause::notAnswering;
        rig.modern->absent = row.keyring == Keyring::absent;
        auto c = rig.make();
        bool ready = false;
        // ready proves the callback fired, and calling launch inside it ties the decision to that
        // answer.
        c->prepareForLaunch([&] {
            ready = true;
            c->launch();
        });
        rig.runUntilIdle();
        ASSERT_TRUE(ready) << row.name;
        EXPECT_EQ(c->engine() != nullptr, row.paired) << row.name;
        EXPECT_EQ(*c->showSetup(), !row.paired) << row.name;
        const auto menu = c->menuModel();
        if (unreadable) {
            const auto cause = rig.modern->unavailableCause;
            // An unreadable store gets its own display state carrying the cause, mapped to a
            // distinct status key, and the menu still offers pause as it would for a paired
            // computer.
            EXPECT_EQ(c->displayState(), MacDisplayState::tokenUnreadable(cause)) << row.name;
            EXPECT_EQ(MacStatusWords::line(c->displayState(), MacStatusWords::shortTime()),
                      row.keyring == Keyring::locked ? QStringLiteral("status.token_locked")
                                                     : QStringLiteral("status.token_no_answer"))
                << row.name;
            EXPECT_TRUE(menu.showsPause()) << row.name;
        } else {
            EXPECT_EQ(c->displayState().is(MacDisplayState::Kind::notSetUp), !row.paired) << row.name;
        }
        EXPECT_EQ(menu.isRegistered, row.paired) << row.name;
        // Opened again by the person: the paired computer shows its status, never the setup.
        c->reopened();
        EXPECT_EQ(*c->showSetup(), !row.paired) << row.name;
        EXPECT_EQ(*c->showStatus(), row.paired) << row.name;
    }
}

TEST(ControllerLaunch, AnUnreadableTokenPausesAndResumesLikeAPairedOne) {
    ControllerRig rig;
    rig.storeToken();
    // The token is stored but the store cannot be read, and launch still starts the engine.
    rig.setStoreUnavailable(true);
    auto c = rig.make();
    c->launch();
    rig.runUntilIdle();
    ASSERT_TRUE(c->engine());
    EXPECT_EQ(c->engine()->phase()->kind(), PhaseKind::running);
    startTask([controller = c.get()]() -> QCoro::Task<> { co_await controller->pause(); });
    rig.runUntilIdle();
    EXPECT_EQ(c->displayState().kind(), MacDisplayState::Kind::paused);
    // After resume the display returns to the unreadable-token state rather than running, since
    // the token still cannot be read.
    c->resume();
    EXPECT_EQ(c->displayState().kind(), MacDisplayState::Kind::tokenUnreadable);

    // Unlocked: the engine's next read finds the token.
    rig.setStoreUnavailable(false);
    // No loop run is needed: making the store readable changes displayState at once.
    EXPECT_EQ(c->displayState().kind(), MacDisplayState::Kind::firstCheck);
}

TEST(ControllerLaunch, HousekeepingRunsOnlyWithOwnLoopAndEndsWithTheController) {
    ControllerRig rig;
    {
        // false here keeps housekeeping off; true below turns it on.
        Launched c(rig, false);
        EXPECT_FALSE(c->runsHousekeeping());
    }
    ControllerRig live;
    auto c = std::make_unique<Launched>(live, true);
    EXPECT_TRUE((*c)->runsHousekeeping());
    // Time passes with the controller live and again after reset; the check is that nothing
    // scheduled runs against the destroyed controller.
    live.advance(125s);
    c.reset();
    // Nothing left that touches the controller.
    live.advance(300s);
    SUCCEED();
}

TEST(ControllerPublished, LoginItemIsWrittenOnEveryReadPowerOnlyOnChange) {
    ControllerRig rig;
    auto c = rig.make();
    // Recorded keeps every value written, the initial one included.
    Recorded loginOn(c->loginItemOn());
    Recorded approval(c->loginItemNeedsApproval());
    rig.loginItem->agentService.setStatus(Status::requiresApproval);
    c->refreshLoginItem();
    c->refreshLoginItem();
    // Both refreshes write true again, so login values are published on every read even when
    // unchanged.
    EXPECT_EQ(loginOn.values, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(approval.values, (std::vector<bool>{false, true, true}));
    rig.loginItem->agentService.setStatus(Status::notRegistered);
    rig.loginItem->legacyService.setStatus(Status::enabled);
    c->refreshLoginItem();
    EXPECT_TRUE(*c->loginItemOn());
    EXPECT_FALSE(*c->loginItemNeedsApproval());

    Recorded battery(c->onBattery());
    struct Case {
        bool hasBattery;
        std::optional<bool> pluggedIn;
        bool expected;
    };
    // Battery counts only when there is a battery and plugged-in is false; an unknown plugged-in
    // state reads as not on battery. The repeated case writes nothing, so Recorded sees false,
    // true, false.
    for (const Case& k : {Case{false, false, false}, Case{true, true, false}, Case{true, false, true},
                          Case{true, false, true}, Case{true, std::nullopt, false}}) {
        rig.conditions->battery = k.hasBattery;
        rig.conditions->pluggedIn = k.pluggedIn;
        c->refreshPower();
        EXPECT_EQ(*c->onBattery(), k.expected);
    }
    EXPECT_EQ(battery.values, (std::vector<bool>{false, true, false}));
}

TEST(ControllerPublished, ChangesAreToldForOwnAndEngineState) {
    ControllerRig rig;
    Launched c(rig);
    int changes = 0;
    auto subscription = c->subscribeToChanges([&] { ++changes; });
    c->sleepNoticeSeen(); // nothing to clear: no change
    EXPECT_EQ(changes, 0);
    // setShowStatus notifies subscribers synchronously, once.
    c->setShowStatus(true);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(*c->showStatus());
    changes = 0;
    // Engine changes come through the loop, once per burst.
    startTask([engine = c->engine()]() -> QCoro::Task<> { co_await engine->pause(); });
    rig.runUntilIdle();
    EXPECT_GE(changes, 1);
}

TEST(ControllerPublished, ReopenedShowsSetupOrStatus) {
    struct Case {
        bool paired;
        bool setupShown;
        bool removing;
        int setupWrites;
        int statusWrites;
    };
    // Writes counted after the setup window's state was arranged.
    for (const Case& k : {Case{true, false, false, 0, 1}, Case{true, true, false, 1, 0},
                          Case{false, false, false, 1, 1}, Case{false, true, false, 1, 1}}) {
        ControllerRig rig;
        if (k.paired) {
            rig.storeToken();
        }
        auto c = rig.make();
        if (k.setupShown) {
            c->openSetup();
        }
        Recorded setup(c->showSetup());
        Recorded status(c->showStatus());
        // Paired with setup closed writes only showStatus. Every other case writes showSetup, and
        // the unpaired ones also write showStatus once.
        c->reopened();
        EXPECT_EQ(setup.assignments(), static_cast<std::size_t>(k.setupWrites)) << k.paired << k.setupShown;
        EXPECT_EQ(status.assignments(), static_cast<std::size_t>(k.statusWrites)) << k.paired << k.setupShown;
        if (k.paired && !k.setupShown) {
            EXPECT_TRUE(*c->showStatus());
        } else {
            EXPECT_TRUE(*c->showSetup());
        }
    }
}

TEST(ControllerCommands, PauseAndResumeFollowTheEngine) {
    ControllerRig rig;
    Launched c(rig);
    // pause is a coroutine, so it runs as a task and the loop is driven until it ends.
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->pause(); });
    rig.runUntilIdle();
    EXPECT_TRUE(*c->pausedByPerson());
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), true);
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::paused);

    c->resume();
    // Resumed, not started again: a woke-up event without a wake time, at now.
    EXPECT_EQ(c.engine().phase()->kind(), PhaseKind::running);
    EXPECT_EQ(c.engine().notice()->value().kind, MonitorEngine::Notice::Kind::resumedAfterPause);
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), false);
}

TEST(ControllerCommands, StillHomeTellsWhenNoRouterIsFound) {
    ControllerRig rig;
    Launched c(rig);
    // Clearing home->now makes the router lookup find nothing.
    rig.home->now.reset();
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stillHome(); });
    rig.runUntilIdle();
    EXPECT_EQ(*c->message(), QStringLiteral("error.still_home_no_router"));

    rig.home->now = RouterIdentity{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.0/24"),
                                   QStringLiteral("aa:bb:cc:dd:ee:ff")};
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stillHome(); });
    rig.runUntilIdle();
    // A later success clears the earlier message.
    EXPECT_FALSE(c->message()->has_value());
}

TEST(ControllerCommands, RemovalByAnswer) {
    struct Case {
        const char* name;
        FakeMonitorDeviceAPI::Outcome outcome;
        bool removed;
    };
    // 404, 401 and 410 count as the device being gone, so removal completes as on success. The
    // other answers keep everything and show the same remove error key.
    const Case cases[] = {
        {"success", FakeMonitorDeviceAPI::Default{}, true},
        {"404", MonitoringAPIError::http(404), true},
        {"401", MonitoringAPIError::http(401), true},
        {"410", MonitoringAPIError::http(410), true},
        {"offline", MonitoringAPIError::offline(), false},
        {"403", MonitoringAPIError::http(403), false},
        {"500", MonitoringAPIError::http(500), false},
        {"decoding", MonitoringAPIError::decoding(), false},
        {"other", FakeMonitorDeviceAPI::OtherError{}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Home office"));
        // unsureSinceKey is set so that a successful removal can be seen clearing it.
        rig.defaults->setDate(MonitorEngine::unsureSinceKey(), DefaultsDate{});
        rig.buffer->append({readingAt("2026-03-02T08:59:00Z")}, rig.now());
        rig.heldBuffer->append({readingAt("2026-03-02T08:58:00Z")}, rig.now());
        // A stored home router lets the test see removal forget it.
        rig.home->home = RouterIdentity{QStringLiteral("192.168.1.1"), {}, {}};
        // Paused since the last run: the engine stays idle and sends nothing of its own.
        rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
        Launched c(rig);
        const auto engine = c->engine();

        // script sets the answer that the held remove request gives once it is released.
        rig.api->script(Endpoint::remove, k.outcome);
        // hold keeps the remove request pending until release, so the removing activity can be
        // observed in between.
        auto gate = rig.api->hold(Endpoint::remove);
        Recorded activity(c->activity());
        startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stopAndRemove(); });
        rig.runUntilIdle();
        EXPECT_EQ(*c->activity(), Activity::removing);
        gate.release();
        rig.runUntilIdle();
        // activity goes none, removing, none whatever the answer.
        EXPECT_EQ(activity.values,
                  (std::vector<Activity>{Activity::none, Activity::removing, Activity::none}));

        if (k.removed) {
            EXPECT_FALSE(c->engine());
            // The old engine pointer was kept so it can be checked as retired after the controller
            // let go of it.
            EXPECT_TRUE(engine->isRetired());
            EXPECT_EQ(rig.buffer->count(), 0);
            EXPECT_EQ(rig.heldBuffer->count(), 0);
            EXPECT_FALSE(rig.defaults->value(MonitorEngine::unsureSinceKey()));
            EXPECT_FALSE(rig.home->home);
            EXPECT_FALSE(rig.identity->hasToken());
            EXPECT_FALSE(*c->pausedByPerson());
            EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), false);
            EXPECT_TRUE(*c->removedNotice());
            EXPECT_FALSE(c->placeName()->has_value());
            EXPECT_FALSE(rig.defaults->value(MacMonitorController::placeNameKey()));
            EXPECT_FALSE(c->message()->has_value());
        } else {
            EXPECT_EQ(c->engine(), engine);
            EXPECT_EQ(*c->message(), QStringLiteral("error.remove_offline"));
            EXPECT_EQ(rig.buffer->count(), 1);
            EXPECT_EQ(rig.heldBuffer->count(), 1);
            EXPECT_TRUE(rig.home->home);
            EXPECT_TRUE(rig.identity->hasToken());
            EXPECT_TRUE(*c->pausedByPerson());
            EXPECT_FALSE(*c->removedNotice());
            EXPECT_EQ(*c->placeName(), QStringLiteral("Home office"));
        }
    }
}

TEST(ControllerCommands, RemovalWithoutTokenOrTwiceAtOnce) {
    ControllerRig rig;
    auto c = rig.make();
    Recorded activity(c->activity());
    startTask([c = c.get()]() -> QCoro::Task<> { co_await c->stopAndRemove(); });
    rig.runUntilIdle();
    // Without a token stopAndRemove does nothing: activity is never written and no request is
    // made.
    EXPECT_EQ(activity.assignments(), 0u);
    EXPECT_EQ(rig.api->calls(Endpoint::remove), 0u);

    // A second click while the first removal waits is ignored; the first one's answer stands.
    Launched paired(rig);
    // The rig is reused, and Launched leaves it paired, as the successful removal below shows.
    auto gate = rig.api->hold(Endpoint::remove);
    startTask([c = paired.controller.get()]() -> QCoro::Task<> { co_await c->stopAndRemove(); });
    rig.runUntilIdle();
    startTask([c = paired.controller.get()]() -> QCoro::Task<> { co_await c->stopAndRemove(); });
    rig.runUntilIdle();
    gate.release();
    rig.runUntilIdle();
    // Only one remove request went out, and its success is what the controller shows.
    EXPECT_EQ(rig.api->calls(Endpoint::remove), 1u);
    EXPECT_TRUE(*paired->removedNotice());
    EXPECT_FALSE(paired->message()->has_value());
    EXPECT_EQ(*paired->activity(), Activity::none);
}

// The keyring locks while the removal request is under way: the removed computer's token stays in
// the keyring for now, yet no read takes it as the current token (not even a program started anew),
// and the first housekeeping after the keyring answers again deletes it.
TEST(ControllerCommands, ARemovalWhileTheKeyringIsLockedFinishesWhenItAnswers) {
    ControllerRig rig;
    Launched c(rig);
    auto gate = rig.api->hold(Endpoint::remove);
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stopAndRemove(); });
    rig.runUntilIdle();
    // The store locks after the request has gone out but before its answer arrives.
    rig.modern->unavailable = true;
    gate.release();
    rig.runUntilIdle();
    EXPECT_TRUE(*c->removedNotice());
    EXPECT_EQ(rig.modern->item(MonitorTokenStore::service(), MonitorTokenStore::account()),
              QByteArray("device-token"))
        << "the locked keyring kept it";
    // The pending flag is set while the token itself stays in the keyring.
    EXPECT_EQ(rig.defaults->boolean(MonitorDeviceRole::removalPendingKey()), true);

    // True for a lookup that answered and found no token; a lookup that did not answer is falsy
    // and fails the check.
    const auto noToken = [](const MonitorTokenLookup& lookup) { return lookup && !lookup->has_value(); };
    rig.identity->refresh();
    EXPECT_TRUE(noToken(rig.identity->token()));
    {
        // Started anew over the same stores and defaults: its launch finds no token, so it sets up.
        // The store work answers later through the loop, as the store thread's does, so the launch
        // decides from the launch's own answer.
        ControllerRig anew;
        anew.modern = rig.modern;
        anew.legacy = rig.legacy;
        anew.defaults = rig.defaults;
        // This identity runs the store work and its completion as one posted job, so answers come
        // only after the loop runs.
        anew.identity = std::make_shared<MacLiveIdentity>(
            rig.modern, rig.legacy, rig.defaults, [](std::function<void()> work, std::function<void()> done) {
                postToLoop([work = std::move(work), done = std::move(done)] {
                    work();
                    done();
                });
            });
        auto startedAnew = anew.make();
        std::optional<MonitorTokenLookup> found;
        startedAnew->prepareForLaunch([&] {
            found = anew.identity->token();
            startedAnew->launch();
        });
        anew.runUntilIdle();
        ASSERT_TRUE(found.has_value()) << "the launch answered";
        EXPECT_TRUE(noToken(*found));
        EXPECT_FALSE(startedAnew->engine());
        EXPECT_TRUE(*startedAnew->showSetup());
    }

    rig.modern->unavailable = false;
    // Readable again, the keyring still holds the token, yet lookups report none.
    EXPECT_TRUE(noToken(rig.identity->token())) << "the old token was never taken";
    // Housekeeping deletes the item and clears the pending flag.
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->housekeeping(); });
    rig.runUntilIdle();
    EXPECT_EQ(rig.modern->itemCount(), 0u);
    EXPECT_FALSE(rig.defaults->value(MonitorDeviceRole::removalPendingKey()));
    EXPECT_TRUE(noToken(rig.identity->token()));
}

TEST(ControllerCommands, QuitMessageOnlyWhileMonitoring) {
    // Each case arranges one controller; the work exists only in the last two.
    struct Case {
        const char* name;
        // arrange puts the controller into the state the case names before quitMessageWork is
        // asked.
        std::function<void(ControllerRig&, MacMonitorController&)> arrange;
        bool work;
    };
    const Case cases[] = {
        {"asleep", [](ControllerRig&, MacMonitorController& c) { c.handle(MacSystemEvent::willSleep); },
         false},
        {"powering off",
         [](ControllerRig& rig, MacMonitorController& c) {
             c.handle(MacSystemEvent::willPowerOff);
             rig.runUntilIdle();
         },
         false},
        {"paused by person",
         [](ControllerRig& rig, MacMonitorController& c) {
             startTask([&c]() -> QCoro::Task<> { co_await c.pause(); });
             rig.runUntilIdle();
         },
         false},
        {"stopped",
         [](ControllerRig& rig, MacMonitorController& c) {
             rig.dropToken();
             // start after the token is dropped stops the engine, as in
             // ServiceRemovalOffersSetupAgain.
             c.engine()->start(false);
             rig.runUntilIdle();
         },
         false},
        {"no token", [](ControllerRig& rig, MacMonitorController&) { rig.dropToken(); }, false},
        {"paused by the service", [](ControllerRig& rig, MacMonitorController& c) { serverPauses(rig, c); },
         false},
        {"running", [](ControllerRig&, MacMonitorController&) {}, true},
        {"paused for sleep",
         [](ControllerRig& rig, MacMonitorController& c) {
             startTask([e = c.engine()]() -> QCoro::Task<> {
                 // Paused for sleep still counts as monitoring, so quit work is offered.
                 co_await e->prepareForSleep(MonitorStateEvent::goingToSleep, 5);
             });
             rig.runUntilIdle();
         },
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        Launched c(rig);
        k.arrange(rig, *c.controller);
        // In these cases quit work exists only while the engine runs or is paused for sleep.
        EXPECT_EQ(c->quitMessageWork().has_value(), k.work);
    }
}

TEST(ControllerCommands, QuitWorkSendsWhatItCapturedAfterTheControllerIsGone) {
    ControllerRig rig;
    Launched c(rig);
    // The time is taken when the work is made, so the send 5s later still reports madeAt.
    const Date madeAt = rig.now();
    auto work = c->quitMessageWork();
    ASSERT_TRUE(work);
    rig.advance(5s);
    // Destroying the controller before running the work shows that the work holds its own event,
    // time and token.
    c.controller.reset();
    startTask(*work);
    rig.runUntilIdle();
    const auto calls = rig.api->callsTo(Endpoint::state);
    ASSERT_FALSE(calls.empty());
    const auto& last = calls.back();
    EXPECT_EQ(last.event, MonitorStateEvent::appClosing);
    EXPECT_EQ(last.at, madeAt);
    EXPECT_FALSE(last.withPower);
    EXPECT_EQ(last.token, QStringLiteral("device-token"));
}

TEST(ControllerCommands, LoginItemChangeAndKeepAwakeAnswer) {
    ControllerRig rig;
    auto c = rig.make();
    // The failure text is printed, the message shows only the error.login_item key, and
    // loginItemOn stays false.
    rig.loginItem->failure = QStringLiteral("systemd said no");
    c->setLoginItem(true);
    EXPECT_EQ(*c->message(), QStringLiteral("error.login_item"));
    EXPECT_EQ(*rig.printed, QStringList{QStringLiteral("login item change failed: systemd said no")});
    EXPECT_FALSE(*c->loginItemOn());

    rig.loginItem->failure.reset();
    c->setLoginItem(true);
    EXPECT_FALSE(c->message()->has_value());
    EXPECT_TRUE(*c->loginItemOn());

    // The answer reaches keep-awake at once: the lock follows the stored setting.
    auto power = std::make_shared<FakePowerSupply>();
    // The setting source answers true and the keep-awake is marked as a monitor, so it is held
    // from the start and answering false must release it.
    auto keepAwake = std::make_shared<MacKeepAwake>([] { return std::optional<bool>(true); }, rig.defaults,
                                                    rig.loginManager, power);
    keepAwake->setIsMonitor(true);
    keepAwake->update();
    ASSERT_TRUE(keepAwake->isHeld());
    auto deps = rig.deps();
    deps.keepAwake = keepAwake;
    MacMonitorController withKeepAwake(deps);
    // answerKeepAwake stores the answer under MacKeepAwake::settingKey and updates the keep-awake
    // at once.
    withKeepAwake.answerKeepAwake(false);
    EXPECT_EQ(rig.defaults->boolean(MacKeepAwake::settingKey), false);
    EXPECT_FALSE(keepAwake->isHeld());
    EXPECT_FALSE(keepAwake->isEnabled());
    EXPECT_FALSE(*withKeepAwake.askKeepAwake());
}

TEST(ControllerCommands, FirstLaunchStartAtLogin) {
    struct Case {
        const char* name;
        Status agent;
        Status legacy;
        bool handled;
        bool installed;
        bool debug;
        bool setOnFails;
        bool result;
        bool toggleAfter;
        std::optional<bool> handledAfter;
        int setOnCalls;
    };
    // Start at login is turned on only for an installed, non-debug build with neither service
    // registered and the handled flag unset. An enabled or approval-pending service marks it
    // handled without a call. A failed attempt prints the reason and leaves the flag unset.
    // Non-installed and debug builds leave the flag unset and offer the toggle at setup.
    const Case cases[] = {
        {"agent enabled", Status::enabled, Status::notRegistered, false, true, false, false, false, false,
         true, 0},
        {"agent awaits approval", Status::requiresApproval, Status::notRegistered, false, true, false, false,
         false, false, true, 0},
        {"agent enabled, not installed", Status::enabled, Status::notRegistered, false, false, false, false,
         false, true, std::nullopt, 0},
        {"not installed", Status::notRegistered, Status::notRegistered, false, false, false, false, false,
         true, std::nullopt, 0},
        {"debug build", Status::notRegistered, Status::notRegistered, false, true, true, false, false, true,
         std::nullopt, 0},
        {"handled before", Status::notRegistered, Status::notRegistered, true, true, false, false, false,
         false, true, 0},
        {"legacy enabled", Status::notRegistered, Status::enabled, false, true, false, false, false, false,
         true, 0},
        {"turning on fails", Status::notRegistered, Status::notRegistered, false, true, false, true, false,
         false, std::nullopt, 1},
        {"turned on", Status::notRegistered, Status::notRegistered, false, true, false, false, true, false,
         true, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        rig.loginItem->agentService.setStatus(k.agent);
        rig.loginItem->legacyService.setStatus(k.legacy);
        if (k.handled) {
            rig.defaults->setBoolean(MacMonitorController::startAtLoginHandledKey(), true);
        }
        if (k.setOnFails) {
            rig.loginItem->failure = QStringLiteral("no user manager");
        }
        auto c = rig.make();
        // result is true only when this call itself turned the login item on.
        EXPECT_EQ(c->turnOnStartAtLoginIfFirstLaunch(k.installed, k.debug), k.result);
        EXPECT_EQ(*c->startAtLoginOnSetup(), k.toggleAfter);
        EXPECT_EQ(rig.defaults->boolean(MacMonitorController::startAtLoginHandledKey()), k.handledAfter);
        EXPECT_EQ(rig.loginItem->setOnCalls.size(), static_cast<std::size_t>(k.setOnCalls));
        if (k.setOnFails) {
            EXPECT_EQ(*rig.printed, QStringList{QStringLiteral(
                                        "start at login could not be turned on by itself: no user manager")});
        }
        if (k.result) {
            EXPECT_TRUE(*c->loginItemOn());
        }
    }
}

TEST(ControllerEngine, ServiceRemovalOffersSetupAgain) {
    ControllerRig rig;
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Flat"));
    rig.buffer->append({readingAt("2026-03-02T08:59:00Z")}, rig.now());
    Launched c(rig);
    const auto engine = c->engine();
    // The service forgot this computer: the token is gone, and the next start stops the engine.
    rig.dropToken();
    // A start with no token is how the engine learns of the removal: the notice and the emptied
    // buffer follow at once.
    engine->start(false);
    EXPECT_TRUE(*c->removedNotice());
    EXPECT_EQ(rig.buffer->count(), 0);
    // The offer comes through the loop.
    EXPECT_FALSE(*c->showSetup());
    rig.runUntilIdle();
    EXPECT_TRUE(*c->showSetup());
    EXPECT_FALSE(*c->pausedByPerson());
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::pausedByPersonKey()), false);
    EXPECT_FALSE(c->placeName()->has_value());
    EXPECT_FALSE(rig.defaults->value(MacMonitorController::placeNameKey()));
    // Setup restarts at its explain step, with the pause flag and place name cleared as on a
    // removal by the person.
    EXPECT_EQ(*c->setupStep(), MacSetupStep::explain());
    // The stopped engine stays until a new pairing or the person's removal.
    EXPECT_EQ(c->engine(), engine);
    EXPECT_FALSE(engine->isRetired());
}

TEST(ControllerEngine, ReportClearsMessageOnlyWhileSetupIsClosed) {
    ControllerRig rig;
    Launched c(rig);
    rig.home->now.reset();
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stillHome(); });
    rig.runUntilIdle();
    ASSERT_TRUE(c->message()->has_value());
    // A reading sent: the engine reports.
    rig.home->now = RouterIdentity{QStringLiteral("192.168.1.1"), {}, {}};
    startTask([e = c->engine()]() -> QCoro::Task<> { co_await e->tick(); });
    rig.runUntilIdle();
    // A set lastReportAt confirms the tick sent a reading, which clears the still-home message.
    ASSERT_TRUE(c->engine()->lastReportAt()->has_value());
    EXPECT_FALSE(c->message()->has_value());

    // While the setup window is shown, its message stays.
    c->openSetup();
    rig.home->now.reset();
    startTask([c = c.controller.get()]() -> QCoro::Task<> { co_await c->stillHome(); });
    rig.runUntilIdle();
    ASSERT_TRUE(c->message()->has_value());
    rig.advance(120s);
    startTask([e = c->engine()]() -> QCoro::Task<> { co_await e->tick(); });
    rig.runUntilIdle();
    EXPECT_TRUE(c->message()->has_value());
}

TEST(ControllerEngine, PlaceNameFromTheServiceIsStoredWhenItChanges) {
    ControllerRig rig;
    rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Flat"));
    Launched c(rig);
    // Each tick runs one engine tick and then moves 61min on, and the counts below show how the
    // place name from rig.api->device is taken.
    const auto tick = [&] {
        startTask([e = c->engine()]() -> QCoro::Task<> { co_await e->tick(); });
        rig.runUntilIdle();
        rig.advance(61min);
    };
    rig.api->device.placeName = QStringLiteral("Flat");
    tick();
    // The count includes the setText above: the same name from the service adds no write, and two
    // ticks with Cabin add one.
    EXPECT_EQ(rig.defaults->writesOf(MacMonitorController::placeNameKey()), 1);
    rig.api->device.placeName = QStringLiteral("Cabin");
    tick();
    tick();
    EXPECT_EQ(*c->placeName(), QStringLiteral("Cabin"));
    EXPECT_EQ(rig.defaults->text(MacMonitorController::placeNameKey()), QStringLiteral("Cabin"));
    EXPECT_EQ(rig.defaults->writesOf(MacMonitorController::placeNameKey()), 2);
    // An absent name from the service keeps the known one.
    rig.api->device.placeName.reset();
    tick();
    EXPECT_EQ(*c->placeName(), QStringLiteral("Cabin"));
}

TEST(ControllerWords, ErrorTexts) {
    struct Case {
        MonitoringAPIError error;
        const char* key;
    };
    // 409 maps to the limit key and 503 to the unavailable key, whatever code text they carry;
    // other statuses and local failures fall back to generic.
    const Case cases[] = {
        {MonitoringAPIError::offline(), "error.offline"},
        {MonitoringAPIError::http(409), "error.limit"},
        {MonitoringAPIError::http(409, QStringLiteral("X")), "error.limit"},
        {MonitoringAPIError::http(429), "error.too_many"},
        {MonitoringAPIError::http(503), "error.unavailable"},
        {MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")), "error.unavailable"},
        {MonitoringAPIError::http(403), "error.generic"},
        {MonitoringAPIError::http(404), "error.generic"},
        {MonitoringAPIError::http(500), "error.generic"},
        {MonitoringAPIError::decoding(), "error.generic"},
        {MonitoringAPIError::invalidURL(), "error.generic"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(MacMonitorController::words(k.error), QString::fromLatin1(k.key))
            << k.error.description().toStdString();
    }
}

TEST(ControllerLive, OneClientServesDeviceAndPairing) {
    // Nothing of the person's own folders is touched.
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    // The XDG variables point the live stores into the temporary folder.
    qputenv("XDG_CONFIG_HOME", folders.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", folders.filePath(QStringLiteral("data")).toUtf8());
    auto deps = MacMonitorDependencies::live();
    ASSERT_TRUE(deps.device);
    // Casting both to void* compares the most-derived objects, so one client object serves both
    // interfaces.
    EXPECT_EQ(dynamic_cast<void*>(deps.device.get()), dynamic_cast<void*>(deps.pairing.get()));
    EXPECT_EQ(deps.limits, (MacMonitorLimits{4, 3, 2, 90, 5}));
    EXPECT_TRUE(deps.runsOwnLoop);
    EXPECT_TRUE(deps.codeOnOpen);
    for (int i = 0; i < 100; ++i) {
        // random(2, 3) must stay within the closed range over 100 draws.
        const double x = deps.random(2, 3);
        EXPECT_GE(x, 2);
        EXPECT_LE(x, 3);
    }
}

} // namespace
} // namespace qv::test
