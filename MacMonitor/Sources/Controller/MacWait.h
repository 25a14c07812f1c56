#pragma once

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/SharedCompletion.h"
#include "Core/Async/StartTask.h"

#include <QCoro/QCoroTask>

namespace qv {

// Waits for a running piece of work for at most a given time.
class MacWait {
public:
    MacWait() = delete;

    // A limit in seconds as a wait of the scheduler: a negative or non-number limit is no wait, and
    // a huge one is cut so the count of nanoseconds stays in range.
    static MonotonicDuration duration(double seconds);

    // True when `work` finished within `limitSeconds`, false when the limit passed first (a negative
    // or non-number limit counts as 0). Neither side is cancelled: the work goes on after the limit,
    // and the timer keeps running after the work finished. `scheduler` must outlive the limit.
    static QCoro::Task<bool> atMost(MonitorScheduler& scheduler, double limitSeconds,
                                    SharedCompletion<> work);
    static QCoro::Task<bool> atMost(MonitorScheduler& scheduler, double limitSeconds,
                                    const TaskHandle& work) {
        return atMost(scheduler, limitSeconds, work.finished());
    }
};

} // namespace qv
