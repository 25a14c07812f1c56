/*
 * Checks MacWait::atMost in virtual time. It answers true when the awaited work, either a
 * SharedCompletion or a started task's handle, is done first, and false when the limit in seconds
 * runs out first, and it leaves the work running. runWait starts one task that sets the completion
 * after a virtual delay and a second task that awaits the limit. It lets the ready tasks run,
 * moves the clock on, and records the answer, when it came, and whether the work ended.
 */
#include "Core/Async/StartTask.h"
#include "Core/Async/VirtualMonitorScheduler.h"
#include "MacMonitor/Sources/Controller/MacWait.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Runs one bounded wait in virtual time: the work ends after `workTakes` (never when absent), the
// limit is `limitSeconds`. Returns the answer and the virtual time it came at.
struct Outcome {
    std::optional<bool> answer;
    MonotonicDuration answeredAfter{};
    bool workFinished = false;
};

// runUntilIdle lets both tasks reach their first wait before advance moves the clock by runFor, so
// timers due within runFor fire during that advance.
Outcome runWait(std::optional<MonotonicDuration> workTakes, double limitSeconds, MonotonicDuration runFor) {
    VirtualMonitorScheduler scheduler;
    SharedCompletion<> work;
    if (workTakes) {
        // The test later reads work.isSet() for a set made through this captured copy, so the copy
        // and work must share one state.
        startTask([&scheduler, work, takes = *workTakes]() -> QCoro::Task<> {
            co_await scheduler.sleep(takes, CancellationToken());
            work.set();
        });
    }
    Outcome outcome;
    const auto start = scheduler.now();
    startTask([&]() -> QCoro::Task<> {
        const bool answer = co_await MacWait::atMost(scheduler, limitSeconds, work);
        outcome.answer = answer;
        // The time is virtual and measured from start, so a 2.5 s limit shows as exactly 2500ms.
        outcome.answeredAfter = scheduler.now() - start;
    });
    scheduler.runUntilIdle();
    scheduler.advance(runFor);
    outcome.workFinished = work.isSet();
    return outcome;
}

} // namespace

TEST(MacWait, AnswersWithTheFirstOfWorkAndLimit) {
    struct Case {
        const char* name;
        std::optional<MonotonicDuration> workTakes;
        double limit;
        bool answer;
        MonotonicDuration at;
    };
    const Case cases[] = {
        {"work within the limit", 1s, 3.0, true, 1s},
        {"limit before the work", 5s, 3.0, false, 3s},
        {"limit of zero", 10s, 0.0, false, 0s},
        {"negative limit counts as zero", 10s, -5.0, false, 0s},
        {"no number counts as zero", 10s, std::numeric_limits<double>::quiet_NaN(), false, 0s},
        {"work that never ends", std::nullopt, 2.5, false, 2500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 20 s run is longer than every work time and limit in the table, so each case answers
        // and any finite work also ends.
        const auto outcome = runWait(c.workTakes, c.limit, 20s);
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(*outcome.answer, c.answer);
        EXPECT_EQ(outcome.answeredAfter, c.at);
        // The work is never cancelled by the limit.
        EXPECT_EQ(outcome.workFinished, c.workTakes.has_value());
    }
}

TEST(MacWait, WorkAlreadyFinishedAnswersTrueAtOnce) {
    VirtualMonitorScheduler scheduler;
    SharedCompletion<> work;
    work.set();
    std::optional<bool> answer;
    startTask([&]() -> QCoro::Task<> { answer = co_await MacWait::atMost(scheduler, 3.0, work); });
    // The clock never advances here, so the true answer can only come from the completion already
    // being set.
    scheduler.runUntilIdle();
    EXPECT_EQ(answer, true);
}

TEST(MacWait, WaitsForAStartedTask) {
    VirtualMonitorScheduler scheduler;
    const TaskHandle handle =
        startTask([&scheduler]() -> QCoro::Task<> { co_await scheduler.sleep(2s, CancellationToken()); });
    std::optional<bool> answer;
    startTask([&]() -> QCoro::Task<> { answer = co_await MacWait::atMost(scheduler, 4.0, handle); });
    scheduler.runUntilIdle();
    // Until the clock moves, the 2 s task is still running and nothing has answered; at 2 s,
    // inside the 4 s limit, the answer is true.
    EXPECT_FALSE(answer);
    scheduler.advance(2s);
    EXPECT_EQ(answer, true);
}
