/*
 * Builds a canned reading for each `takeReading` call, records the call and counts it as in flight
 * until it returns. A gate set up by `hold` and a positive `duration` on the scheduler can each
 * delay the return.
 */
#include "Tests/Support/FakeMonitorProbe.h"

#include "Core/Monitoring/Records/MonitorTime.h"

namespace qv::test {

FakeMonitorProbe::FakeMonitorProbe(std::shared_ptr<MonitorScheduler> scheduler)
    : m_scheduler(std::move(scheduler)) {
}

SharedCompletion<> FakeMonitorProbe::hold() {
    // Replaces any earlier gate with a fresh unset one, so the readings that follow wait on the
    // completion returned here.
    m_gate.emplace();
    return *m_gate;
}

QCoro::Task<MonitorReading> FakeMonitorProbe::takeReading(Date at, bool includeSpeed) {
    m_calls.push_back({at, includeSpeed});
    ++m_inFlight;
    MonitorReading reading;
    // The time is floored to its minute, so 10:07:42 is stamped 10:07:00; a time that cannot be
    // formatted leaves `takenAt` empty.
    reading.takenAt = MonitorTime::string(std::chrono::floor<std::chrono::minutes>(at)).value_or(QString());
    reading.routerReachable = routerReachable;
    reading.internetReachable = internetReachable;
    if (internetReachable) {
        reading.delayMs = 18.5;
        reading.lossPercent = 0;
        reading.jitterMs = 1.5;
        reading.dnsOk = true;
    }
    if (includeSpeed && speedWhenAllowed) {
        reading.downloadMbps = 250;
        reading.uploadMbps = 40;
    }
    // The reading is built before this wait, so changing the switches while it is held does not
    // change what it returns.
    if (m_gate && !m_gate->isSet()) {
        const SharedCompletion<> gate = *m_gate;
        co_await gate;
    }
    if (duration.count() > 0 && m_scheduler) {
        co_await m_scheduler->sleep(duration, CancellationToken());
    }
    --m_inFlight;
    if (onReading) {
        onReading(reading);
    }
    co_return reading;
}

} // namespace qv::test
