#include "MacMonitor/Sources/Controller/MacWait.h"

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/ResumeOnce.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv {

namespace {

// Longer limits are cut to this, so the count of nanoseconds stays in range.
constexpr double longestLimitSeconds = 1.0e9;

} // namespace

MonotonicDuration MacWait::duration(double seconds) {
    if (!(seconds > 0)) {
        return MonotonicDuration::zero();
    }
    const double bounded = std::min(seconds, longestLimitSeconds);
    return MonotonicDuration(static_cast<MonotonicDuration::rep>(std::llround(bounded * 1.0e9)));
}

QCoro::Task<bool> MacWait::atMost(MonitorScheduler& scheduler, double limitSeconds, SharedCompletion<> work) {
    ResumeOnce<bool> once;
    startTask([once, work]() -> QCoro::Task<> {
        co_await work;
        once.resume(true);
    });
    // The sleep begins now, while the scheduler is surely alive; an interrupted sleep also ends the
    // wait with false.
    auto sleeping = scheduler.sleep(duration(limitSeconds), CancellationToken());
    startTask([once, sleeping = std::move(sleeping)]() mutable -> QCoro::Task<> {
        co_await std::move(sleeping);
        once.resume(false);
    });
    co_return co_await once;
}

} // namespace qv
