/*
 * Covers how the engine follows where the computer is, through the fake home network checker. No
 * router seen makes the place unsure: readings go to the held buffer and the unsure-since date is
 * stored in defaults. The home router releases and uploads them. A different router makes the
 * engine away: it sends an away event dated from when it became unsure, drops held readings and
 * only asks for status. A relearn request, or relearnHomeNetwork, adopts the router then seen.
 * AtHome starts an own-loop engine past its first reading and clears recorded calls, so each case
 * counts only its own traffic.
 */
#include "Tests/Engine/EngineRig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using Phase = MonitorEngine::Phase;

// Lists the wire names of the state events sent, in the order the fake recorded them.
QStringList states(const FakeMonitorDeviceAPI& api) {
    QStringList order;
    for (const auto& call : api.callsTo(Endpoint::state)) {
        order.append(QString::fromUtf8(wireString(*call.event)));
    }
    return order;
}

// A running engine with its own loop that has taken its first reading at home.
struct AtHome {
    // Declared before engine so the rig exists when engine's initialiser calls make; members
    // initialise in declaration order.
    EngineRig rig;
    std::shared_ptr<MonitorEngine> engine = rig.make();
    AtHome() {
        engine->start(false);
        rig.settle();
        rig.api->clearCalls();
    }
};

TEST(EnginePlace, UnsureForTenMinutesHoldsTheReadingsAndHomeReleasesAndUploadsThem) {
    AtHome h;
    // The router vanishes now, but the first step to notice is one minute later, and that step
    // dates the unsure state.
    const Date unsureFrom = h.rig.now() + 60s;
    h.rig.home->now.reset();
    // Ten steps in ten minutes, each holding its reading: ten held, none uploaded, and the last
    // reading time is the current instant.
    h.rig.advance(10min);
    EXPECT_TRUE(h.engine->isPlaceUnsure().value());
    EXPECT_EQ(h.engine->heldReadingCount().value(), 10);
    EXPECT_EQ(h.rig.held->count(), 10);
    EXPECT_EQ(h.rig.defaults->date(MonitorEngine::unsureSinceKey()), unsureFrom);
    EXPECT_EQ(h.rig.api->calls(Endpoint::readings), 0u);
    EXPECT_EQ(h.engine->lastReadingAt().value(), h.rig.now());

    h.rig.home->now = EngineRig::homeRouter();
    // One step at home releases the ten held readings with its own. With the first reading that
    // makes twelve stored, and the unsure date is cleared.
    h.rig.advance(60s);
    EXPECT_FALSE(h.engine->isPlaceUnsure().value());
    EXPECT_EQ(h.rig.held->count(), 0);
    EXPECT_EQ(h.engine->heldReadingCount().value(), 0);
    EXPECT_FALSE(h.rig.defaults->date(MonitorEngine::unsureSinceKey()).has_value());
    EXPECT_EQ(h.rig.buffer->count(), 0);
    EXPECT_EQ(h.rig.api->stored().size(), 12u); // the first, ten held and this step's
}

TEST(EnginePlace, UnsureThenAwayDropsTheHeldReadingsAndDatesAwayFromWhenItBecameUnsure) {
    AtHome h;
    h.rig.home->now.reset();
    h.rig.advance(60s);
    // The first unsure step happened at this instant; the later away event is dated here, not when
    // the other router appears.
    const Date unsureFrom = h.rig.now();
    h.rig.advance(4min);
    h.rig.home->now = EngineRig::otherRouter();
    // Seeing another router ends unsure as away. The held readings are dropped rather than
    // uploaded, and only the away event is sent.
    h.rig.advance(60s);
    EXPECT_TRUE(h.engine->isAway().value());
    EXPECT_FALSE(h.engine->isPlaceUnsure().value());
    EXPECT_EQ(h.rig.held->count(), 0);
    const auto sent = h.rig.api->callsTo(Endpoint::state);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, Event::away);
    EXPECT_EQ(sent[0].at, unsureFrom);
    EXPECT_EQ(h.rig.api->calls(Endpoint::readings), 0u);
}

TEST(EnginePlace, AwayAsksForTheStatusEveryFiveMinutesAndBackHomeReplacesAnUnsentAway) {
    AtHome h;
    h.rig.home->now = EngineRig::otherRouter();
    h.rig.advance(60s);
    EXPECT_EQ(states(*h.rig.api), QStringList{QStringLiteral("away")});
    const auto probes = h.rig.probe->calls().size();
    // Fifteen minutes away take no readings and make no uploads, only three status checks, one per
    // five minutes.
    h.rig.advance(15min);
    EXPECT_EQ(h.rig.probe->calls().size(), probes);
    EXPECT_EQ(h.rig.api->calls(Endpoint::status), 3u);
    EXPECT_EQ(h.rig.api->calls(Endpoint::readings), 0u);

    // Away again after a sleep: the next away step tells the service again, and that drops the
    // woke-up event still waiting.
    h.rig.run(h.engine->prepareForSleep(Event::goingToSleep, 5));
    // Preparing for sleep clears the record that the service was told away, so the next away step
    // sends it again.
    EXPECT_FALSE(h.engine->serverToldAway());
    h.engine->resume(std::nullopt);
    h.rig.settle();
    EXPECT_EQ(states(*h.rig.api), (QStringList{QStringLiteral("away"), QStringLiteral("going_to_sleep"),
                                               QStringLiteral("away")}));

    // The service cannot be reached while leaving once more; the unsent away gives way to back home.
    h.rig.run(h.engine->prepareForSleep(Event::goingToSleep, 5));
    // Requests fail for 90 s after resume, so the away found on waking stays pending at the back
    // of the queue.
    h.rig.api->failUntil(h.rig.now() + 90s, MonitoringAPIError::offline());
    h.engine->resume(std::nullopt);
    h.rig.settle();
    ASSERT_EQ(h.engine->pendingEvents().back().first, Event::away);
    h.rig.api->clearCalls();
    h.rig.home->now = EngineRig::homeRouter();
    // Back home replaces the unsent away in the queue, so back_home is the only state sent. Status
    // checks and uploads then resume.
    h.rig.advance(5min); // back home while the service is still out of reach: sent once it answers
    EXPECT_FALSE(h.engine->isAway().value());
    EXPECT_EQ(states(*h.rig.api), QStringList{QStringLiteral("back_home")});
    EXPECT_TRUE(h.engine->pendingEvents().empty());
    EXPECT_GE(h.rig.api->calls(Endpoint::status), 1u);
    EXPECT_GE(h.rig.api->calls(Endpoint::readings), 1u);
}

TEST(EnginePlace, TheServiceAsksToRelearnWhileAwayAndTheNextStepAdoptsTheRouter) {
    AtHome h;
    h.rig.home->now = EngineRig::otherRouter();
    h.rig.advance(60s);
    ASSERT_TRUE(h.engine->isAway().value());
    // With relearnOnce set, the fake's next status answer carries a relearn request.
    h.rig.api->relearnOnce = true;
    h.rig.advance(6min); // the away status check carries the request; the step after adopts
    EXPECT_FALSE(h.engine->isAway().value());
    // The router seen while away becomes the remembered home, and back_home is the last state
    // sent.
    EXPECT_EQ(h.rig.home->remembered(), EngineRig::otherRouter());
    EXPECT_EQ(states(*h.rig.api).last(), QStringLiteral("back_home"));
}

TEST(EnginePlace, StillHomeAdoptsTheRouterReleasesHeldReadingsAndDropsAReadingStartedWhileUnsure) {
    AtHome h;
    h.rig.home->now.reset();
    // Three unsure steps hold three readings.
    h.rig.advance(3min);
    ASSERT_EQ(h.rig.held->count(), 3);
    // Holding the probe makes the next step's reading wait, so it is still in progress during the
    // relearn below.
    auto gate = h.rig.probe->hold();
    h.rig.advance(60s); // a reading starts while unsure and waits
    const auto lastReading = h.engine->lastReading().value();

    // With no router to adopt, relearning fails and leaves the held readings alone.
    auto noRouter = h.rig.run(h.engine->relearnHomeNetwork());
    EXPECT_EQ(*noRouter.result, false);
    EXPECT_EQ(h.rig.held->count(), 3);

    h.rig.home->now = EngineRig::otherRouter();
    // Adopting the router releases the three held readings. With the first reading that is four
    // stored.
    auto relearned = h.rig.run(h.engine->relearnHomeNetwork());
    EXPECT_EQ(*relearned.result, true);
    EXPECT_EQ(h.rig.home->remembered(), EngineRig::otherRouter());
    EXPECT_FALSE(h.engine->isPlaceUnsure().value());
    EXPECT_EQ(h.rig.api->stored().size(), 4u);
    // The reading begun while unsure is dropped when it completes: nothing is held and the last
    // reading is unchanged.
    gate.set();
    h.rig.settle();
    EXPECT_EQ(h.rig.held->count(), 0);
    EXPECT_EQ(h.engine->lastReading().value(), lastReading);
}

TEST(EnginePlace, StillHomeDuringAServerPauseReleasesTheReadingsButTakesNoStep) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    // Two ticks with no router hold two readings.
    rig.home->now.reset();
    rig.run(engine->tick());
    rig.advance(60s);
    rig.run(engine->tick());
    ASSERT_EQ(rig.held->count(), 2);
    // A paused answer to the state endpoint, met while flushing a queued app_closing event, puts
    // the engine into pausedByServer.
    rig.api->script(Endpoint::state, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
    Access::queue(*engine, Event::appClosing, rig.now());
    rig.run(Access::flush(*engine, false));
    ASSERT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
    rig.home->now = EngineRig::homeRouter();
    rig.api->clearCalls();
    const auto probes = rig.probe->calls().size();
    // During the pause, relearning at home moves the two held readings to the main buffer. It
    // takes no reading and sends nothing.
    auto relearned = rig.run(engine->relearnHomeNetwork());
    EXPECT_EQ(*relearned.result, true);
    EXPECT_EQ(rig.buffer->count(), 2);
    EXPECT_EQ(rig.held->count(), 0);
    EXPECT_EQ(rig.probe->calls().size(), probes);
    EXPECT_TRUE(rig.api->calls().empty());
}

TEST(EnginePlace, AStepWhosePhaseChangedWhileTheRouterWasReadEndsThere) {
    // Runs once with a pause and once with a removal happening while the router is being read.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed);
        EngineRig rig(false);
        SharedCompletion<> gate;
        rig.home->now.reset(); // no router: the step would hold a reading as unsure
        // The router read waits on gate, so the phase can change while the step is suspended
        // inside it.
        rig.home->whileReading = [gate]() -> QCoro::Task<void> { co_await gate; };
        auto engine = rig.make();
        engine->start(false);
        // The step is still parked in the router read when run returns.
        auto step = rig.run(engine->tick());
        ASSERT_FALSE(step.done());
        if (removed) {
            rig.api->script(Endpoint::status, MonitoringAPIError::http(401));
            rig.run(Access::checkStatus(*engine));
        } else {
            rig.run(engine->pause());
        }
        gate.set();
        rig.settle();
        // Once the read completes, the step sees the new phase and ends. It takes no reading,
        // holds nothing and records no unsure date.
        EXPECT_TRUE(step.done());
        EXPECT_EQ(rig.probe->calls().size(), 0u);
        EXPECT_EQ(rig.held->count(), 0);
        EXPECT_FALSE(rig.defaults->date(MonitorEngine::unsureSinceKey()).has_value());
        EXPECT_FALSE(engine->isPlaceUnsure().value());
    }
}

} // namespace
} // namespace qv::test
