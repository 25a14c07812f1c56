/*
 * Checks the engine's lifetime and ownership rules in virtual time through EngineRig. An
 * unreadable token store is never taken as removal. A retired engine makes no further calls to the
 * service, probe or buffers. Dropping the last shared pointers ends both the engine's own loop and
 * its pause-retry task. Change subscribers are told before a value changes. Each case builds its
 * own rig, drives it with advance, settle and run, and judges the engine by the calls the fakes
 * recorded.
 */
#include "Tests/Engine/EngineRig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Phase = MonitorEngine::Phase;

TEST(EngineToken, AStoreThatCannotBeReadIsNoRemovalAndSendingResumesOnceItCanBe) {
    EngineRig rig;
    // Set before make, so the very first token read already fails.
    rig.tokenUnavailable = true;
    auto engine = rig.make();
    engine->start(true);
    rig.settle();
    // Five minutes after the first step there are six readings: one at start and one per minute.
    // None is sent, yet the phase stays running and onForget is never called.
    rig.advance(5min);
    EXPECT_EQ(engine->phase().value(), Phase::running());
    EXPECT_EQ(rig.forgetCalls, 0);
    EXPECT_TRUE(rig.api->calls().empty());
    EXPECT_EQ(rig.buffer->count(), 6);
    EXPECT_TRUE(rig.home->remembered().has_value());

    rig.tokenUnavailable = false;
    // The first step after the token reads again sends the six saved readings and its own, seven
    // in all. The last call is the woke_up event.
    rig.advance(60s);
    EXPECT_EQ(rig.buffer->count(), 0);
    EXPECT_EQ(rig.api->stored().size(), 7u);
    EXPECT_EQ(rig.api->callOrder().last(), QStringLiteral("state:woke_up"));

    // A pause retry that cannot read the store waits out another pause instead of removing.
    rig.api->script(Endpoint::status, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
    // A scripted MONITORING_DISABLED status answer puts the engine into pausedByServer before the
    // token store fails again.
    rig.run(Access::checkStatus(*engine));
    rig.tokenUnavailable = true;
    // The retry reports false and the phase stays paused, rather than stopping as removed.
    auto retry = rig.run(engine->retryAfterServerPause(true));
    EXPECT_EQ(*retry.result, false);
    EXPECT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
    EXPECT_EQ(rig.forgetCalls, 0);
}

TEST(EngineOwnership, ARetiredEngineNeverTouchesTheBuffersOrTheServiceAgain) {
    EngineRig rig;
    rig.saveReadings(3);
    auto engine = rig.make();
    // Holding the readings endpoint keeps the first step's upload in flight, so retire happens
    // while a request is outstanding.
    auto gate = rig.api->hold(Endpoint::readings);
    engine->start(false);
    rig.settle();
    ASSERT_EQ(gate.waiting(), 1u);
    // Snapshot of every call so far; nothing may be added to it after retire.
    const auto calls = rig.api->calls().size();
    engine->retire();
    EXPECT_FALSE(engine->isRunningOwnLoop());
    gate.release();
    rig.settle();
    EXPECT_EQ(rig.buffer->count(), 4); // the answered batch stays: the next owner sends it
    rig.advance(10min);
    EXPECT_EQ(rig.api->calls().size(), calls);
    // Even start, pause and tick after retire reach neither the service nor the probe, which still
    // shows only the first reading.
    engine->start(false);
    rig.run(engine->pause());
    rig.run(engine->tick());
    EXPECT_EQ(rig.api->calls().size(), calls);
    EXPECT_EQ(rig.probe->calls().size(), 1u);
}

TEST(EngineOwnership, DroppingTheEngineEndsItsLoopAndItsRetryTask) {
    EngineRig rig;
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    std::weak_ptr<MonitorEngine> watch = engine;
    engine.reset();
    // make also keeps a shared_ptr in rig.engine, so both owners must be reset before the engine
    // can be freed.
    rig.engine.reset();
    rig.advance(10min);
    // Expiry shows the loop's pending sleep held no strong reference to the engine.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(rig.probe->calls().size(), 1u);

    auto paused = rig.make();
    paused->start(false);
    // Scripted after start but before settle, so the loop's first status check meets the pause and
    // starts the retry task.
    rig.api->script(Endpoint::status, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
    rig.settle();
    ASSERT_TRUE(paused->hasPauseRetryTask());
    const auto statusCalls = rig.api->calls(Endpoint::status);
    paused.reset();
    rig.engine.reset();
    rig.advance(3h);
    EXPECT_EQ(rig.api->calls(Endpoint::status), statusCalls);
    // No sleep remains queued, so the retry task's wait ended with the engine instead of firing
    // later.
    EXPECT_EQ(rig.scheduler->pendingSleeps(), 0u);
}

TEST(EngineOwnership, SubscribersGetTheCurrentValueFirstAndEveryChangeIsAnnouncedBeforeIt) {
    // Without its own loop, every step here comes from an explicit tick.
    EngineRig rig(false);
    auto engine = rig.make();
    std::vector<int> counts;
    // Delivers the current 0 at once, then 1 when the tick saves a reading and 0 once it is
    // uploaded.
    auto counting = engine->savedReadingCount().subscribe([&](int count) { counts.push_back(count); });
    int announced = 0;
    std::optional<Phase> phaseSeenByAnnouncement;
    auto changes = engine->subscribeToChanges([&] {
        ++announced;
        phaseSeenByAnnouncement = engine->phase().value();
    });
    engine->start(false);
    // The callback sees idle even though start moves the engine to running, so announcements
    // precede the change.
    EXPECT_EQ(phaseSeenByAnnouncement, Phase::idle()); // told before the change
    rig.run(engine->tick());
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 0}));
    EXPECT_GT(announced, 3);
    // After cancel, later saves and uploads must not reach counts, which stays at three entries.
    counting.cancel();
    rig.saveReadings(2);
    rig.advance(60s);
    rig.run(engine->tick());
    EXPECT_EQ(counts.size(), 3u);
}

} // namespace
} // namespace qv::test
