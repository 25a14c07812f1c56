#include "Core/Diagnostics/Probe/MonitorPing.h"

#include "Core/Async/PostedWork.h"
#include "Core/Async/ResumeOnce.h"
#include "Core/Diagnostics/Probe/SimplePingTest.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

namespace qv {

namespace {

constexpr double kDeadlineMarginSeconds = 3.0;
constexpr double kFinishDelaySeconds = 1.0;

// The running series by identifier; touched on the main thread only. A series stays here until it
// reports or its deadline passes.
std::map<QUuid, SimplePingTest*>& active() {
    static std::map<QUuid, SimplePingTest*> registry;
    return registry;
}

// Stops the series if it is still registered and frees it from the loop (it may be the caller).
void retire(const QUuid& id) {
    const auto entry = active().find(id);
    if (entry == active().end()) {
        return;
    }
    SimplePingTest* test = entry->second;
    active().erase(entry);
    test->setCompletion({});
    test->stop();
    test->deleteLater();
}

} // namespace

SimplePingTestResult MonitorPing::empty() {
    SimplePingTestResult result;
    result.lossPercent = 100;
    return result;
}

std::size_t MonitorPing::activeCount() {
    return active().size();
}

QCoro::Task<SimplePingTestResult> MonitorPing::run(QString host, qint64 count, double interval,
                                                   quint32 interfaceIndex) {
    using Clock = std::chrono::steady_clock;
    const double deadlineSeconds = double(count) * interval + kDeadlineMarginSeconds;
    const Clock::time_point calledAt = Clock::now();
    ResumeOnce<SimplePingTestResult> once;

    // The series, its registry entry and its deadline live on the main thread.
    postToLoop([host, count, interval, interfaceIndex, deadlineSeconds, calledAt, once] {
        auto* test = new SimplePingTest(host);
        test->setPingCount(count);
        test->setInterval(interval);
        test->setFinishDelay(kFinishDelaySeconds);
        test->setBoundInterfaceIndex(interfaceIndex);
        const QUuid id = QUuid::createUuid();
        active().emplace(id, test);
        test->setCompletion([id, once](std::optional<SimplePingTestResult> result) {
            retire(id);
            once.resume(result ? std::move(*result) : empty());
        });

        // The deadline counts from the call, however long the loop took to get here.
        const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - calledAt).count();
        const double remainingMs = std::isfinite(deadlineSeconds)
                                       ? std::clamp(deadlineSeconds * 1000.0 - elapsedMs, 0.0,
                                                    double(std::numeric_limits<int>::max()))
                                       : double(std::numeric_limits<int>::max());
        QTimer::singleShot(std::chrono::milliseconds(std::llround(remainingMs)), Qt::PreciseTimer,
                           QCoreApplication::instance(), [id, once] {
                               retire(id);
                               once.resume(empty());
                           });
        test->start();
    });

    co_return co_await once;
}

} // namespace qv
