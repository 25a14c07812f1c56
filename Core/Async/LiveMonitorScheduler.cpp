#include "Core/Async/LiveMonitorScheduler.h"

#include "Core/Async/SleepWaiter.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace qv {

namespace {

// One timer run is at most a day: a longer sleep re-arms, which also keeps the value inside the
// range a Qt timer accepts.
constexpr std::chrono::milliseconds longestTimerRun = std::chrono::hours(24);

MonotonicInstant monotonicNow() {
    return std::chrono::time_point_cast<MonotonicDuration>(std::chrono::steady_clock::now());
}

void armUntil(QTimer& timer, MonotonicInstant deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonicNow());
    timer.start(std::clamp(left, std::chrono::milliseconds(0), longestTimerRun));
}

} // namespace

MonotonicInstant LiveMonitorScheduler::now() const {
    return monotonicNow();
}

QCoro::Task<bool> LiveMonitorScheduler::sleep(MonotonicDuration duration, CancellationToken cancel) {
    auto waiter = std::make_shared<detail::SleepWaiter>();
    waiter->watch(cancel);
    if (waiter->isFinished()) {
        co_return false;
    }
    const auto deadline = monotonicNow() + std::max(duration, MonotonicDuration::zero());
    // The timer lives in this frame until the sleep has ended; the disarm stops it before the
    // frame resumes, so neither lambda outlives it.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    std::weak_ptr<detail::SleepWaiter> weak = waiter;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&timer, weak, deadline] {
        auto sleeping = weak.lock();
        if (!sleeping) {
            return;
        }
        if (monotonicNow() < deadline) {
            armUntil(timer, deadline);
            return;
        }
        sleeping->finish(true);
    });
    waiter->setDisarm([&timer] { timer.stop(); });
    armUntil(timer, deadline);
    co_return co_await *waiter;
}

} // namespace qv
