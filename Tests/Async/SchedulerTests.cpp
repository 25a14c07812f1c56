/*
 * Tests the two MonitorScheduler implementations. LiveMonitorScheduler sleeps on the real clock;
 * VirtualMonitorScheduler moves its clock only when advance is called and wakes the sleeps due by
 * then. In both, sleep yields true when the duration passes and false when its token is cancelled.
 * Coroutines are started with startTask and driven by the scheduler, or by runCoroutine under a
 * real-time bound.
 */
#include "Core/Async/LiveMonitorScheduler.h"
#include "Core/Async/StartTask.h"
#include "Core/Async/VirtualMonitorScheduler.h"

#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Wraps one sleep in a Task so runCoroutine can drive it and hand back its result.
QCoro::Task<bool> sleepOnce(MonitorScheduler& scheduler, MonotonicDuration duration,
                            CancellationToken cancel) {
    co_return co_await scheduler.sleep(duration, std::move(cancel));
}

TEST(LiveMonitorScheduler, SleepsAtLeastTheWholeDuration) {
    LiveMonitorScheduler scheduler;
    const auto before = scheduler.now();
    const auto slept = test::runCoroutine(sleepOnce(scheduler, 30ms, CancellationToken()), 5s);
    ASSERT_TRUE(slept.has_value());
    EXPECT_TRUE(*slept);
    EXPECT_GE(scheduler.now() - before, 30ms);
}

TEST(LiveMonitorScheduler, CancelWakesALongSleepAndAnEarlierCancelSkipsIt) {
    LiveMonitorScheduler scheduler;
    CancellationToken cancel;
    startTask([&scheduler, cancel]() -> QCoro::Task<> {
        co_await scheduler.sleep(10ms, CancellationToken());
        cancel.cancel();
    });
    // Bounded well below the hour: only the cancel can end it in time.
    const auto slept = test::runCoroutine(sleepOnce(scheduler, 1h, cancel), 5s);
    ASSERT_TRUE(slept.has_value());
    EXPECT_FALSE(*slept);

    // The token is already cancelled, so this sleep returns false at once instead of lasting an
    // hour.
    const auto skipped = test::runCoroutine(sleepOnce(scheduler, 1h, cancel), 5s);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(*skipped);
}

struct Wake {
    QString name;
    MonotonicDuration at;
};

TEST(VirtualMonitorScheduler, RunsHoursInstantlyWakingSleepsInOrderAtTheirOwnInstants) {
    VirtualMonitorScheduler scheduler;
    const auto start = scheduler.now();
    std::vector<std::pair<QString, MonotonicDuration>> wakes;
    const std::vector<std::pair<QString, MonotonicDuration>> sleeps{
        {u"three hours"_s, 3h}, {u"one hour a"_s, 1h}, {u"ninety minutes"_s, 90min},
        {u"one hour b"_s, 1h},  {u"zero"_s, 0s},       {u"negative"_s, -5s},
    };
    for (const auto& [name, duration] : sleeps) {
        startTask([&, name, duration]() -> QCoro::Task<> {
            if (co_await scheduler.sleep(duration, CancellationToken())) {
                wakes.emplace_back(name, scheduler.now() - start);
            }
        });
    }
    // After 2 h every sleep but the three-hour one has woken, leaving one pending, due at start +
    // 3h.
    scheduler.advance(2h);
    EXPECT_EQ(scheduler.pendingSleeps(), 1u);
    EXPECT_EQ(scheduler.nextWake(), start + 3h);
    scheduler.advance(1h);
    // Zero and negative durations wake at the start instant, first; sleeps due together wake in
    // the order they began (one hour a before b), and each sees now() at its own due time, not at
    // the end of the advance.
    const std::vector<std::pair<QString, MonotonicDuration>> expected{
        {u"zero"_s, 0s},       {u"negative"_s, 0s},          {u"one hour a"_s, 1h},
        {u"one hour b"_s, 1h}, {u"ninety minutes"_s, 90min}, {u"three hours"_s, 3h},
    };
    EXPECT_EQ(wakes, expected);
    EXPECT_EQ(scheduler.now(), start + 3h);
    EXPECT_EQ(scheduler.pendingSleeps(), 0u);
}

TEST(VirtualMonitorScheduler, LoopsOfSleepsRunEveryStepAndTheClockHookFollows) {
    VirtualMonitorScheduler scheduler;
    MonotonicDuration followed{};
    scheduler.setTimeObserver([&](MonotonicInstant, MonotonicDuration step) { followed += step; });
    int ticks = 0;
    CancellationToken stop;
    auto handle = startTask([&]() -> QCoro::Task<> {
        while (co_await scheduler.sleep(60s, stop)) {
            ++ticks;
        }
    });
    scheduler.advance(24h);
    // One tick per 60 s over 24 h gives 1440, and the observer's steps add up to exactly the time
    // advanced.
    EXPECT_EQ(ticks, 24 * 60);
    EXPECT_EQ(followed, 24h);
    stop.cancel();
    // The cancel reaches the suspended sleep only through the loop, so runUntilIdle is needed
    // before the task can end.
    scheduler.runUntilIdle();
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(ticks, 24 * 60);
}

TEST(VirtualMonitorScheduler, CoroutinesWokenAtOneInstantInterleaveOnlyAtAwaits) {
    VirtualMonitorScheduler scheduler;
    QStringList log;
    for (const QString& name : QStringList{u"a"_s, u"b"_s}) {
        startTask([&, name]() -> QCoro::Task<> {
            co_await scheduler.sleep(5s, CancellationToken());
            log << name + u" woke"_s;
            co_await scheduler.sleep(0s, CancellationToken());
            log << name + u" again"_s;
        });
    }
    scheduler.advance(5s);
    // Both wake at 5 s; each zero sleep is queued behind the other's wake, so the two logs
    // interleave.
    EXPECT_EQ(log, (QStringList{u"a woke"_s, u"b woke"_s, u"a again"_s, u"b again"_s}));
}

TEST(VirtualMonitorScheduler, CancelEndsASleepThroughTheLoopEvenAfterTheSchedulerIsGone) {
    auto scheduler = std::make_unique<VirtualMonitorScheduler>();
    CancellationToken cancel;
    std::optional<bool> result;
    startTask([&]() -> QCoro::Task<> { result = co_await scheduler->sleep(1h, cancel); });
    scheduler->runUntilIdle();
    scheduler.reset();
    cancel.cancel();
    // The false result is posted to the event loop rather than delivered inside cancel, so it has
    // not arrived yet.
    EXPECT_FALSE(result.has_value());
    VirtualMonitorScheduler loop;
    // Running any scheduler's loop delivers it, even though the scheduler that began the sleep is
    // gone.
    loop.runUntilIdle();
    EXPECT_EQ(result, false);
}

} // namespace
} // namespace qv
