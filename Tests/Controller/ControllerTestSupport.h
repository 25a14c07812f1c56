#pragma once

#include "Core/Async/Published.h"
#include "Tests/Support/ControllerRig.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::test {

using namespace std::chrono_literals;
using PhaseKind = MonitorEngine::Phase::Kind;
using Endpoint = FakeMonitorDeviceAPI::Endpoint;

// Every value a published property was given, the current one first.
template <typename T>
class Recorded {
public:
    explicit Recorded(const Published<T>& published)
        : m_subscription(published.subscribe([this](const T& value) { values.push_back(value); })) {}
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;

    // Assignments after the subscription.
    std::size_t assignments() const { return values.size() - 1; }
    bool everWas(const T& value) const {
        return std::find(values.begin(), values.end(), value) != values.end();
    }

    std::vector<T> values;

private:
    Subscription m_subscription;
};

inline MonitorReading readingAt(const char* takenAt) {
    MonitorReading reading;
    reading.takenAt = QString::fromLatin1(takenAt);
    return reading;
}

// The service pauses monitoring at the engine's next status check (its first step after a start).
inline void serverPauses(ControllerRig& rig, MacMonitorController& c, std::int64_t retryAfter = 1800) {
    rig.api->script(Endpoint::status,
                    MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), retryAfter));
    startTask([e = c.engine()]() -> QCoro::Task<> { co_await e->tick(); });
    rig.runUntilIdle();
    ASSERT_EQ(c.engine()->phase()->kind(), PhaseKind::pausedByServer);
}

// A paired controller, launched, with its engine running (no loop of its own).
struct Launched {
    explicit Launched(ControllerRig& rig, bool runsOwnLoop = false) {
        rig.storeToken();
        controller = rig.make(runsOwnLoop);
        controller->launch();
        rig.runUntilIdle();
    }
    MacMonitorController* operator->() const { return controller.get(); }
    MonitorEngine& engine() const { return *controller->engine(); }
    std::unique_ptr<MacMonitorController> controller;
};

} // namespace qv::test
