#pragma once

#include "Core/Async/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace qv {

// Durations and instants of the monotonic clock that waits are measured on. The clock never steps
// with the wall clock; it counts from an arbitrary start.
using MonotonicDuration = std::chrono::nanoseconds;
using MonotonicInstant = std::chrono::time_point<std::chrono::steady_clock, MonotonicDuration>;

// Every wait of the program goes through a scheduler, so tests can run minutes and hours of it in
// virtual time. The scheduler only waits: dates and the wall clock come from the injected clock.
// Main thread only.
class MonitorScheduler {
public:
    virtual ~MonitorScheduler() = default;

    virtual MonotonicInstant now() const = 0;

    // Suspends the caller for `duration` (nothing or less counts as no time). Yields true when it slept
    // fully and false when `cancel` was cancelled first, before or during the sleep; a cancel wakes it
    // promptly. Either way the caller resumes from the loop, never inside the canceller. The
    // scheduler may be destroyed while sleeps are pending: a pending sleep then still ends by its
    // cancel.
    virtual QCoro::Task<bool> sleep(MonotonicDuration duration, CancellationToken cancel) = 0;

    // Sleeps until `instant` (at once when it has passed).
    QCoro::Task<bool> sleepUntil(MonotonicInstant instant, CancellationToken cancel) {
        return sleep(instant - now(), std::move(cancel));
    }
};

} // namespace qv
