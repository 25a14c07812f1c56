#pragma once

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/SharedCompletion.h"
#include "Core/Monitoring/Engine/MonitorProbing.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::test {

// A probe for engine tests. Each reading is stamped with the start of the clock minute of `at`,
// like the real probe, and carries `internetReachable` and, when a speed test was allowed and
// `speedWhenAllowed` is on, a download speed. A reading may take time in virtual time (`duration`)
// or wait at a gate until the test releases it.
class FakeMonitorProbe : public MonitorProbing {
public:
    struct Call {
        Date at;
        bool includeSpeed;
    };

    explicit FakeMonitorProbe(std::shared_ptr<MonitorScheduler> scheduler = nullptr);

    QCoro::Task<MonitorReading> takeReading(Date at, bool includeSpeed) override;

    // Holds the next readings until the returned completion is set.
    SharedCompletion<> hold();

    bool internetReachable = true;
    bool routerReachable = true;
    bool speedWhenAllowed = true;
    std::chrono::milliseconds duration{0};
    // Called with every reading before it is returned (a soak counts the readings taken at home).
    std::function<void(const MonitorReading&)> onReading;

    const std::vector<Call>& calls() const { return m_calls; }
    // Readings under way now.
    int inFlight() const { return m_inFlight; }

private:
    std::shared_ptr<MonitorScheduler> m_scheduler;
    std::optional<SharedCompletion<>> m_gate;
    std::vector<Call> m_calls;
    int m_inFlight = 0;
};

} // namespace qv::test
