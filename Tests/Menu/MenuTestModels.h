/*
 * Shared fixtures for menu tests: a reading with chosen reachability and delay, and a model that
 * wraps a display state with a registration flag.
 */
#pragma once

#include "MacMonitor/Sources/Display/MacMenuModel.h"

#include <QString>

namespace qv::test {

inline const Date menuReadingTime{std::chrono::milliseconds(1'740'837'900'000)};

inline MonitorReading menuReading(bool router, bool internet, double delayMs = 20) {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = router;
    reading.internetReachable = internet;
    reading.delayMs = delayMs;
    return reading;
}

// Registered defaults to true; pass false for states shown before the computer is set up.
inline MacMenuModel menuModel(MacDisplayState state, bool registered = true) {
    MacMenuModel model;
    model.state = std::move(state);
    model.isRegistered = registered;
    return model;
}

} // namespace qv::test
