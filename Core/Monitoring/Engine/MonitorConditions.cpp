/*
 * Turns the virtual readings of a conditions implementation into the power state sent to the
 * service. It also maps sensor thermal levels to the thermal states that are sent.
 */
#include "Core/Monitoring/Engine/MonitorConditions.h"

#include <cmath>

namespace qv {

MonitorPowerState MonitorConditions::powerState() const {
    MonitorPowerState state;
    const bool battery = hasBattery();
    if (const auto plugged = isPluggedIn()) {
        // When the plug state is known, it alone decides the source, whether or not there is a
        // battery.
        state.source = *plugged ? MonitorPowerState::Source::external : MonitorPowerState::Source::battery;
    } else {
        // A computer without a battery runs on mains.
        state.source = battery ? MonitorPowerState::Source::unknown : MonitorPowerState::Source::external;
    }
    // A level outside 0 to 1, a non-finite level or a machine without a battery leaves the percent
    // unset.
    if (const auto level = batteryLevel();
        level && battery && std::isfinite(*level) && *level >= 0.0f && *level <= 1.0f) {
        // Example: a level of 0.125 gives 12.5, and `lround` rounds it to 13.
        state.batteryPercent = std::lround(*level * 100.0f);
    }
    state.lowPowerMode = isLowPowerMode();
    state.thermal = thermalState();
    return state;
}

MonitorPowerState::Thermal thermalFromLevel(ThermalLevel level) {
    switch (level) {
    case ThermalLevel::nominal:
        return MonitorPowerState::Thermal::nominal;
    case ThermalLevel::fair:
        return MonitorPowerState::Thermal::fair;
    case ThermalLevel::serious:
        return MonitorPowerState::Thermal::serious;
    case ThermalLevel::critical:
        return MonitorPowerState::Thermal::critical;
    }
    // Reached only for a level value outside the four listed enumerators.
    return MonitorPowerState::Thermal::serious;
}

} // namespace qv
