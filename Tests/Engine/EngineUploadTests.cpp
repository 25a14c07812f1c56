/*
 * Covers the event queue, batch uploads, back-off after failures, server pauses and the effects of
 * status answers. Most cases use Driven, which starts an engine without its own loop, records a
 * status check at the current time and clears recorded calls, so each flush or tick is the only
 * traffic. Cases queue events and flush through Access and script outcomes per endpoint on the
 * fake service. They then compare pending events, uploadNotBefore, the reconnecting flag, the
 * fake's recorded calls and the random ranges with worked numbers.
 */
#include "Tests/Engine/EngineRig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using Phase = MonitorEngine::Phase;

// Lists state events from the full call order by stripping the six-character state: prefix, so
// calls to other endpoints are skipped.
QStringList states(const FakeMonitorDeviceAPI& api) {
    QStringList order;
    for (const auto& name : api.callOrder()) {
        if (name.startsWith(QStringLiteral("state:"))) {
            order.append(name.mid(6));
        }
    }
    return order;
}

// A started engine without its own loop: the test drives every step.
struct Driven {
    EngineRig rig{false};
    std::shared_ptr<MonitorEngine> engine = rig.make();
    Driven() {
        engine->start(false);
        // Marking a status check as done now makes the later flushes start from a fresh check
        // time.
        Access::setLastStatusCheckAt(*engine, rig.now());
        rig.api->clearCalls();
    }
};

TEST(EngineEvents, TheQueueKeepsOneOfAKindAndAwayAndBackHomeCancelEachOther) {
    Driven d;
    auto& e = *d.engine;
    const Date t0 = d.rig.now();
    Access::queue(e, Event::wokeUp, t0);
    Access::queue(e, Event::goingToSleep, t0 + 1min);
    // A second woke_up replaces the first and moves behind going_to_sleep, taking the later time.
    Access::queue(e, Event::wokeUp, t0 + 5min);
    EXPECT_EQ(e.pendingEvents(), (std::vector<std::pair<Event, Date>>{{Event::goingToSleep, t0 + 1min},
                                                                      {Event::wokeUp, t0 + 5min}}));
    Access::queue(e, Event::backHome, t0);
    Access::queue(e, Event::away, t0);
    // After back_home then away, only going_to_sleep and away remain: woke_up and back_home are
    // gone, and serverToldAway turns true.
    EXPECT_EQ(e.pendingEvents(),
              (std::vector<std::pair<Event, Date>>{{Event::goingToSleep, t0 + 1min}, {Event::away, t0}}));
    EXPECT_TRUE(e.serverToldAway());
    // A back_home after a pending away replaces it at the back, leaving two events and clearing
    // serverToldAway.
    Access::queue(e, Event::backHome, t0);
    EXPECT_EQ(e.pendingEvents().back(), std::pair(Event::backHome, t0));
    EXPECT_EQ(e.pendingEvents().size(), 2u);
    EXPECT_FALSE(e.serverToldAway());
}

TEST(EngineEvents, AFutureTimeIsSentAsNowAndAPastTimeAsItIs) {
    Driven d;
    const Date past = d.rig.now() - 10min;
    Access::queue(*d.engine, Event::goingToSleep, past);
    Access::queue(*d.engine, Event::wokeUp, d.rig.now() + 10min);
    d.rig.run(Access::flush(*d.engine, false));
    const auto sent = d.rig.api->callsTo(Endpoint::state);
    ASSERT_EQ(sent.size(), 2u);
    // The past time is sent unchanged, the future one as the current instant, and both leave the
    // queue.
    EXPECT_EQ(sent[0].at, past);
    EXPECT_EQ(sent[1].at, d.rig.now());
    EXPECT_TRUE(sent[0].withPower);
    EXPECT_TRUE(d.engine->pendingEvents().empty());
}

TEST(EngineEvents, BackingOffSendsOnlyUrgentEventsAndUnsureHoldsWokeUpAndBackHome) {
    {
        Driven d;
        d.rig.saveReadings(2);
        // A back-off running for 60 more seconds limits the flush to going_to_sleep: woke_up waits
        // and no readings go.
        Access::setUploadNotBefore(*d.engine, d.rig.now() + 60s);
        Access::queue(*d.engine, Event::wokeUp, d.rig.now());
        Access::queue(*d.engine, Event::goingToSleep, d.rig.now());
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(states(*d.rig.api), QStringList{QStringLiteral("going_to_sleep")});
        EXPECT_EQ(d.rig.api->calls(Endpoint::readings), 0u);
    }
    {
        Driven d;
        d.rig.home->now.reset();
        // One tick with no router makes the place unsure. The flush then sends app_closing but
        // keeps woke_up pending.
        d.rig.run(d.engine->tick()); // unsure now
        ASSERT_TRUE(d.engine->isPlaceUnsure().value());
        Access::queue(*d.engine, Event::wokeUp, d.rig.now());
        Access::queue(*d.engine, Event::appClosing, d.rig.now());
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(states(*d.rig.api), QStringList{QStringLiteral("app_closing")});
        EXPECT_EQ(d.engine->pendingEvents().size(), 1u);
    }
}

TEST(EngineEvents, ARefusedEventIsDroppedAndAnEventThatCouldNotBeWrittenStaysAndStopsSending) {
    Driven d;
    Access::queue(*d.engine, Event::goingToSleep, d.rig.now());
    Access::queue(*d.engine, Event::wokeUp, d.rig.now());
    // Scripted outcomes are used in order: the first state call is refused with 400, the second
    // cannot be written.
    d.rig.api->script(Endpoint::state, MonitoringAPIError::http(400));
    d.rig.api->script(Endpoint::state, FakeMonitorDeviceAPI::OtherError{});
    d.rig.run(Access::flush(*d.engine, false));
    // The refused going_to_sleep is dropped. The unwritten woke_up stays pending, sending stops,
    // and no back-off is set.
    EXPECT_EQ(states(*d.rig.api), (QStringList{QStringLiteral("going_to_sleep"), QStringLiteral("woke_up")}));
    ASSERT_EQ(d.engine->pendingEvents().size(), 1u);
    EXPECT_EQ(d.engine->pendingEvents()[0].first, Event::wokeUp);
    EXPECT_FALSE(d.engine->uploadNotBefore().has_value());
}

// Limits as a status answer gives them, and the batch size the upload must then use.
struct LimitCase {
    std::optional<std::int64_t> maxBatch;
    std::optional<std::int64_t> backlogBatch;
    int batch;
};

TEST(EngineUpload, BatchesTakeTheSmallerLimitFromStatusAnswersOnly) {
    // 700 saved readings exceed every limit. With no limits a batch is 240, and the smaller limit
    // wins: 100 and 1000 give 100. Zero and negative limits are ignored. A backlog limit of 600
    // alone gives 500.
    const LimitCase cases[] = {
        {std::nullopt, std::nullopt, 240}, {100, 1000, 100}, {0, std::nullopt, 240},
        {std::nullopt, 600, 500},          {-5, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batch);
        Driven d;
        d.rig.saveReadings(700);
        MonitorDeviceStatus status = d.rig.api->device;
        status.maxBatchSize = c.maxBatch;
        status.backlogBatchSize = c.backlogBatch;
        d.rig.api->script(Endpoint::status, status);
        // Limits take effect only after a status check delivers them.
        d.rig.run(Access::checkStatus(*d.engine));
        d.rig.run(Access::flush(*d.engine, false));
        ASSERT_EQ(d.rig.api->calls(Endpoint::readings), 1u);
        EXPECT_EQ(d.rig.api->callsTo(Endpoint::readings)[0].takenAt.size(), c.batch);
    }
}

// A scripted readings answer, and the wait in seconds and event sending expected after it.
struct PaceCase {
    const char* name;
    std::int64_t accepted;
    std::optional<double> retryAfterSeconds;
    std::optional<double> nextAfter;
    bool allEventsSent;
};

TEST(EngineUpload, ABacklogGoesOutFiveSecondsApartOrAtThePaceTheServiceAsks) {
    // 250 readings leave 10 after an accepted 240, so the next batch is due in 5 s. A retry time
    // of 0.5 s becomes 1 s and 900 s is capped at 600 s. With nothing accepted no wait is set
    // unless a retry time is given, and the queued woke_up is sent.
    const PaceCase cases[] = {
        {"accepted, more left", 240, std::nullopt, 5, false},
        {"retry after 0.5 s", 240, 0.5, 1, false},
        {"retry after 900 s", 240, 900, 600, false},
        {"nothing accepted", 0, std::nullopt, std::nullopt, true},
        {"nothing accepted, retry after 30 s", 0, 30, 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        d.rig.saveReadings(250);
        Access::queue(*d.engine, Event::wokeUp, d.rig.now());
        MonitorReadingsResponse answer;
        answer.accepted = c.accepted;
        answer.wanted = true;
        answer.state = MonitorState::active;
        answer.retryAfterSeconds = c.retryAfterSeconds;
        d.rig.api->script(Endpoint::readings, answer);
        d.rig.run(Access::flush(*d.engine, false));
        if (c.nextAfter) {
            ASSERT_TRUE(d.engine->uploadNotBefore().has_value());
            EXPECT_EQ(secondsBetween(d.rig.now(), *d.engine->uploadNotBefore()), *c.nextAfter);
            // The schedule's next upload time mirrors uploadNotBefore.
            EXPECT_EQ(d.engine->schedule().nextUploadAt, d.engine->uploadNotBefore());
        } else {
            EXPECT_FALSE(d.engine->uploadNotBefore().has_value());
        }
        EXPECT_EQ(d.rig.api->calls(Endpoint::state), c.allEventsSent ? 1u : 0u);
    }
}

TEST(EngineUpload, ABacklogOfAThousandReadingsDrainsInFiveBatchesWithTheLoop) {
    // Uses its own loop and randomFraction 0.5.
    EngineRig rig;
    rig.saveReadings(1000);
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    // More than five saved: contact is renewed first and the backlog starts after a random spread
    // (here 60 of up to 120 s), then goes out 240 readings every 5 seconds.
    EXPECT_TRUE(engine->isReconnecting() || engine->uploadNotBefore().has_value());
    // The spread is 0.5 of 120 s, so batches go at 60, 65, 70, 75 and 80 s. 1000 saved plus
    // readings at 0 s and 60 s is 1002: four batches of 240 and one of 42.
    rig.advance(59s);
    EXPECT_EQ(rig.api->calls(Endpoint::readings), 0u);
    rig.advance(21s);
    EXPECT_EQ(rig.buffer->count(), 0);
    EXPECT_EQ(rig.api->stored().size(), 1002u);
    EXPECT_EQ(rig.api->calls(Endpoint::readings), 5u);
}

TEST(EngineUpload, ARefusedBatchIsDroppedAndTheNextGoesAtOnceAndOtherStatusesKeepIt) {
    {
        Driven d;
        // The 400 drops the first batch of 240, and the remaining 60 go at once as a second call,
        // emptying the buffer.
        d.rig.saveReadings(300);
        d.rig.api->script(Endpoint::readings, MonitoringAPIError::http(400));
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(d.rig.api->calls(Endpoint::readings), 2u);
        EXPECT_EQ(d.rig.buffer->count(), 0);
        EXPECT_EQ(d.rig.api->stored().size(), 60u);
        EXPECT_EQ(d.engine->savedReadingCount().value(), 0);
    }
    // A 404, an undecodable answer or an unwritable request keeps all three readings, with no
    // back-off and no failed try counted.
    for (const auto& failure : {FakeMonitorDeviceAPI::Outcome(MonitoringAPIError::http(404)),
                                FakeMonitorDeviceAPI::Outcome(MonitoringAPIError::decoding()),
                                FakeMonitorDeviceAPI::Outcome(FakeMonitorDeviceAPI::OtherError{})}) {
        Driven d;
        d.rig.saveReadings(3);
        d.rig.api->script(Endpoint::readings, failure);
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(d.rig.buffer->count(), 3);
        EXPECT_FALSE(d.engine->uploadNotBefore().has_value());
        EXPECT_EQ(d.engine->failedTries(), 0);
    }
}

TEST(EngineUpload, AReadingTooFarInTheFutureStaysForALaterBatch) {
    Driven d;
    d.rig.saveReadings(2);
    // One hour ahead of now, more than the fake service's future tolerance allows. It is sent once
    // the clock reaches it.
    auto ahead = d.rig.reading(d.rig.now() + 1h);
    d.rig.buffer->append({ahead}, d.rig.now());
    d.rig.run(Access::flush(*d.engine, false));
    ASSERT_EQ(d.rig.buffer->count(), 1);
    EXPECT_EQ(d.rig.buffer->all()[0].takenAt, ahead.takenAt);
    d.rig.advance(1h);
    d.rig.run(Access::flush(*d.engine, false));
    EXPECT_EQ(d.rig.buffer->count(), 0);
    EXPECT_EQ(d.rig.api->stored().count(ahead.takenAt), 1u);
}

TEST(EngineBackoff, OfflineWaitsClimb30_60_120PlusUpTo30SecondsAndAnUploadResetsThem) {
    // Runs with the lowest and highest jitter drawn from each 0..30 s range.
    for (const double fraction : {0.0, 1.0}) {
        SCOPED_TRACE(fraction);
        Driven d;
        d.rig.randomFraction = fraction;
        d.rig.saveReadings(2);
        std::vector<double> waits;
        for (int attempt = 0; attempt < 4; ++attempt) {
            d.rig.api->script(Endpoint::readings, MonitoringAPIError::offline());
            // Clears reconnecting and the back-off before each flush, so every attempt uploads and
            // fails afresh.
            Access::setReconnecting(*d.engine, false);
            Access::setUploadNotBefore(*d.engine, std::nullopt);
            d.rig.run(Access::flush(*d.engine, false));
            waits.push_back(secondsBetween(d.rig.now(), *d.engine->uploadNotBefore()));
            EXPECT_TRUE(d.engine->isReconnecting());
        }
        // Base waits of 30, 60 and 120 s, staying at 120, plus the jitter: 0 adds nothing and 1
        // adds 30 s. One draw is made per failure.
        const std::vector<double> expected =
            fraction == 0.0 ? std::vector<double>{30, 60, 120, 120} : std::vector<double>{60, 90, 150, 150};
        EXPECT_EQ(waits, expected);
        EXPECT_EQ(d.rig.ranges, (std::vector<std::pair<double, double>>(4, {0.0, 30.0})));
        Access::setReconnecting(*d.engine, false);
        Access::setUploadNotBefore(*d.engine, std::nullopt);
        // A successful upload empties the buffer and resets the failed-try count to 0.
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(d.engine->failedTries(), 0);
        EXPECT_EQ(d.rig.buffer->count(), 0);
    }
}

// An upload error, the wait in seconds it should set, whether it should mark reconnecting, and how
// many random draws it should make.
struct ErrorCase {
    const char* name;
    MonitoringAPIError error;
    std::optional<double> wait; // absent: no back-off
    bool reconnecting;
    std::size_t randomDraws;
};

TEST(EngineBackoff, EachErrorOfAnUploadHasItsOwnEffect) {
    const auto paused = QStringLiteral("MONITORING_DISABLED");
    // A 429 uses its retry time with no jitter: 30 s by default, 900 s capped at 600. A 500, or a
    // 503 without the pause code, waits 30 s plus 0.5 of 30, so 45 s, and marks reconnecting.
    // Client and decoding errors set no wait. A pause draws once for its own spread instead.
    const ErrorCase cases[] = {
        {"429 without retry time", MonitoringAPIError::http(429), 30, false, 0},
        {"429 with 45 s", MonitoringAPIError::http(429, std::nullopt, 45), 45, false, 0},
        {"429 with 900 s", MonitoringAPIError::http(429, std::nullopt, 900), 600, false, 0},
        {"500", MonitoringAPIError::http(500), 45, true, 1},
        {"503 with another code", MonitoringAPIError::http(503, QStringLiteral("MAINTENANCE")), 45, true, 1},
        {"404", MonitoringAPIError::http(404), std::nullopt, false, 0},
        {"409", MonitoringAPIError::http(409), std::nullopt, false, 0},
        {"decoding", MonitoringAPIError::decoding(), std::nullopt, false, 0},
        {"invalid address", MonitoringAPIError::invalidURL(), std::nullopt, false, 0},
        {"paused with 30 s", MonitoringAPIError::http(503, paused, 30), std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        d.rig.saveReadings(2);
        d.rig.api->script(Endpoint::readings, c.error);
        d.rig.run(Access::flush(*d.engine, false));
        EXPECT_EQ(d.engine->uploadNotBefore().has_value(), c.wait.has_value());
        if (c.wait) {
            EXPECT_EQ(secondsBetween(d.rig.now(), *d.engine->uploadNotBefore()), *c.wait);
        }
        EXPECT_EQ(d.engine->isReconnecting(), c.reconnecting);
        EXPECT_EQ(d.rig.ranges.size(), c.randomDraws);
        // No error case drops the two readings.
        EXPECT_EQ(d.rig.buffer->count(), 2);
    }
}

TEST(EngineBackoff, ReconnectingAsksForTheStatusFirstAndSpreadsTheBacklogOverUpTo120Seconds) {
    Driven d;
    d.rig.saveReadings(10);
    Access::setReconnecting(*d.engine, true);
    d.rig.randomFraction = 0.25;
    // While reconnecting, the flush only asks for status. It then spreads the backlog over 0..120
    // s, and 0.25 of that is 30 s.
    d.rig.run(Access::flush(*d.engine, false));
    EXPECT_EQ(d.rig.api->callOrder(), QStringList{QStringLiteral("status")});
    EXPECT_FALSE(d.engine->isReconnecting());
    EXPECT_EQ(secondsBetween(d.rig.now(), *d.engine->uploadNotBefore()), 30);
    EXPECT_EQ(d.rig.ranges.back(), std::pair(0.0, 120.0));

    // The network returning honours a back-off that has not run out, unless contact was lost.
    d.rig.run(d.engine->networkCameBack());
    EXPECT_EQ(d.rig.api->calls(Endpoint::readings), 0u);
    Access::setReconnecting(*d.engine, true);
    d.rig.run(d.engine->networkCameBack());
    EXPECT_EQ(d.rig.api->calls(Endpoint::status), 2u);
}

TEST(EngineBackoff, AReachableReadingAfterAnUnreachableOneEndsTheBackOffWhileReconnecting) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    rig.run(engine->tick());
    // Offline with the internet unreachable makes the tick back off and mark reconnecting.
    rig.api->failUntil(rig.now() + 10min, MonitoringAPIError::offline());
    rig.probe->internetReachable = false;
    rig.advance(60s);
    rig.run(engine->tick());
    ASSERT_TRUE(engine->isReconnecting());
    ASSERT_TRUE(engine->uploadNotBefore().has_value());
    // Contact is possible again from now, and the next reading finds the internet reachable.
    rig.api->failUntil(rig.now(), MonitoringAPIError::offline());
    rig.probe->internetReachable = true;
    rig.advance(60s);
    rig.api->clearCalls();
    rig.run(engine->tick());
    EXPECT_EQ(rig.api->callOrder().first(), QStringLiteral("status")); // asked at once, not after the wait
    EXPECT_EQ(rig.buffer->count(), 2);                                 // spread over up to 120 s next
}

struct PauseCase {
    std::optional<std::int64_t> retryAfter;
    double interval;
};

TEST(EngineServerPause, PausesForTheServiceIntervalWithinItsBoundsPlusUpTo300Seconds) {
    // A retry time below 60 s becomes 60 and one above 86400 s becomes 86400; none gives 1800.
    // Each adds 0.1 of 300, so 30 s.
    const PauseCase cases[] = {{30, 60}, {200000, 86400}, {std::nullopt, 1800}, {600, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EngineRig rig;
        rig.randomFraction = 0.1;
        auto engine = rig.make();
        engine->start(false);
        rig.api->script(Endpoint::status,
                        MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), c.retryAfter));
        rig.settle();
        ASSERT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
        EXPECT_EQ(secondsBetween(rig.now(), *engine->phase().value().date()), c.interval + 30);
        EXPECT_EQ(rig.ranges.back(), std::pair(0.0, 300.0));
        EXPECT_FALSE(engine->isRunningOwnLoop());
        EXPECT_TRUE(engine->hasPauseRetryTask());
        EXPECT_EQ(rig.probe->calls().size(), 0u); // the step ended after the status check

        // The retry task asks again when the pause ends, and the engine runs again.
        rig.advance(std::chrono::seconds(static_cast<int>(c.interval) + 29));
        EXPECT_EQ(engine->phase().value().kind(), Kind::pausedByServer);
        rig.advance(1s);
        EXPECT_EQ(engine->phase().value(), Phase::running());
        EXPECT_EQ(rig.probe->calls().size(), 1u);
    }
}

TEST(EngineServerPause, RetriesBeforeTheEndOnlyWhenAskedAndAFailedRetryPausesAgain) {
    EngineRig rig(false);
    // A spread of 0 makes the pause exactly 600 s.
    rig.randomFraction = 0;
    auto engine = rig.make();
    engine->start(false);
    rig.api->script(Endpoint::status,
                    MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), 600));
    rig.run(Access::checkStatus(*engine));
    const Date until = *engine->phase().value().date();
    rig.api->clearCalls();

    // Without the request to retry early, asking before the pause ends returns false and calls
    // nothing.
    auto early = rig.run(engine->retryAfterServerPause(false));
    EXPECT_EQ(*early.result, false);
    EXPECT_TRUE(rig.api->calls().empty());

    rig.randomFraction = 1;
    rig.api->script(Endpoint::status, MonitoringAPIError::offline());
    // A failed retry pauses again from now for the same 600 s, plus the full 300 s spread, giving
    // 900 s.
    auto failed = rig.run(engine->retryAfterServerPause(true));
    EXPECT_EQ(*failed.result, false);
    EXPECT_EQ(rig.api->calls(Endpoint::status), 1u);
    EXPECT_EQ(engine->phase().value(), Phase::pausedByServer(rig.now() + 900s)); // same 600 s, new spread
    EXPECT_NE(*engine->phase().value().date(), until);

    rig.saveReadings(3);
    rig.randomFraction = 0.5;
    // A successful retry resumes running and spreads the three saved readings over 0..120 s, so 60
    // s at 0.5.
    auto succeeded = rig.run(engine->retryAfterServerPause(true));
    EXPECT_EQ(*succeeded.result, true);
    EXPECT_EQ(engine->phase().value(), Phase::running());
    EXPECT_EQ(secondsBetween(rig.now(), *engine->uploadNotBefore()), 60); // backlog spread
}

TEST(EngineServerPause, TwoRetriesAtOnceAskOnceAndAStopMeanwhileStands) {
    EngineRig rig(false);
    auto engine = rig.make();
    engine->start(false);
    rig.api->script(Endpoint::status, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
    rig.run(Access::checkStatus(*engine));
    rig.api->clearCalls();
    // Holding status keeps the first retry's request open while the second retry runs.
    auto gate = rig.api->hold(Endpoint::status);
    rig.api->script(Endpoint::status, MonitoringAPIError::offline());
    auto first = rig.run(engine->retryAfterServerPause(true));
    // The second retry returns false at once without its own request, so the status endpoint is
    // called once.
    auto second = rig.run(engine->retryAfterServerPause(true));
    EXPECT_EQ(*second.result, false);
    EXPECT_EQ(rig.api->calls(Endpoint::status), 1u);

    // The token is gone meanwhile: the start shows the removal, and the failed retry leaves it.
    rig.token.reset();
    engine->start(false);
    gate.release();
    rig.settle();
    EXPECT_EQ(*first.result, false);
    EXPECT_EQ(engine->phase().value(), Phase::stopped(MonitorEngine::StopReason::removed));
}

TEST(EngineAnswers, AnswersRemoveConfirmRelearnNameAndAdvise) {
    Driven d;
    auto& e = *d.engine;
    auto status = d.rig.api->device;

    // Either the pending_confirmation reason or the pending state sets waitingForConfirmation;
    // only active clears it.
    status.reason = QStringLiteral("pending_confirmation");
    Access::apply(e, status);
    EXPECT_TRUE(e.waitingForConfirmation().value());
    status.reason.reset();
    status.state = MonitorState::pending;
    Access::apply(e, status);
    EXPECT_TRUE(e.waitingForConfirmation().value());
    status.state = MonitorState::active;
    Access::apply(e, status);
    EXPECT_FALSE(e.waitingForConfirmation().value());

    status.placeName = QStringLiteral("Flat");
    status.update =
        MonitorUpdateInfo{MonitorUpdateInfo::Status::required, QStringLiteral("3.0"), std::nullopt};
    Access::apply(e, status);
    int updates = 0;
    auto watch = e.update().subscribe([&](const auto&) { ++updates; });
    // Answers without a place name or update advice keep the last ones, and repeated advice is not
    // republished, so updates counts one.
    status.placeName.reset();
    Access::apply(e, status); // the same advice again: not published again
    status.update.reset();
    Access::apply(e, status);
    EXPECT_EQ(e.placeName().value(), QStringLiteral("Flat"));
    EXPECT_EQ(e.update().value()->latestVersion, QStringLiteral("3.0"));
    EXPECT_EQ(updates, 1);

    status.relearnHomeNetwork = true;
    Access::apply(e, status); // at home: no effect
    EXPECT_FALSE(e.relearnRequested());

    // Both wanted false and the revoked state mean removal: stopped as removed, place name cleared
    // and onForget called once, even with checkNow and a new name in the same answer.
    for (const bool revoked : {false, true}) {
        Driven r;
        auto removal = r.rig.api->device;
        if (revoked) {
            removal.state = MonitorState::revoked;
        } else {
            removal.wanted = false;
        }
        removal.checkNow = true;
        removal.placeName = QStringLiteral("Elsewhere");
        Access::apply(*r.engine, removal);
        EXPECT_EQ(r.engine->phase().value(), Phase::stopped(MonitorEngine::StopReason::removed));
        EXPECT_FALSE(r.engine->placeName().value().has_value());
        EXPECT_EQ(r.rig.forgetCalls, 1);
    }
}

TEST(EngineAnswers, CheckNowTakesOneExtraReadingPerTwoMinutes) {
    // A second checkNow 119 s after the first is ignored; one at 120 s schedules another extra
    // reading.
    for (const int apart : {119, 120}) {
        SCOPED_TRACE(apart);
        Driven d;
        d.rig.run(d.engine->tick());
        d.rig.advance(20s);
        auto check = d.rig.api->device;
        check.checkNow = true;
        Access::apply(*d.engine, check);
        // One second into the next minute: a reading was already taken in this one.
        EXPECT_EQ(d.engine->schedule().extraReadingAt, dateAt("2026-03-02T09:01:01Z"));
        // The tick at 61 s takes the extra reading, two probe calls in all, and clears the
        // schedule's extra time.
        d.rig.advance(41s);
        d.rig.run(d.engine->tick());
        EXPECT_EQ(d.rig.probe->calls().size(), 2u);
        EXPECT_FALSE(d.engine->schedule().extraReadingAt.has_value());
        // The second answer arrives apart seconds after the first, which came 20 s into the run.
        d.rig.advance(std::chrono::seconds(apart - 41));
        Access::apply(*d.engine, check);
        EXPECT_EQ(d.engine->schedule().extraReadingAt.has_value(), apart == 120);
    }
}

} // namespace
} // namespace qv::test
