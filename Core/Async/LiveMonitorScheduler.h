#pragma once

#include "Core/Async/MonitorScheduler.h"

namespace qv {

// The program's scheduler: the monotonic clock of the system and precise Qt timers on the loop of
// the main thread. It holds no state, so sleeps outlive it safely.
class LiveMonitorScheduler : public MonitorScheduler {
public:
    MonotonicInstant now() const override;
    QCoro::Task<bool> sleep(MonotonicDuration duration, CancellationToken cancel) override;
};

} // namespace qv
