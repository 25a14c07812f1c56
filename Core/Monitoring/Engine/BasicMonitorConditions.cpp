/*
 * Reads the thermal state from a fresh SysfsThermalSensor on every call and maps it with
 * `thermalFromLevel`. `isHot` makes its own read through `thermalState`, and low-power mode comes
 * from the platform profile check.
 */
#include "Core/Monitoring/Engine/BasicMonitorConditions.h"

#include "Platform/Linux/PlatformProfile.h"
#include "Platform/Linux/SysfsThermalSensor.h"

namespace qv {

bool BasicMonitorConditions::isHot() const {
    const auto state = thermalState();
    return state == MonitorPowerState::Thermal::serious || state == MonitorPowerState::Thermal::critical;
}

bool BasicMonitorConditions::isLowPowerMode() const {
    return isLowPowerPlatformProfile();
}

MonitorPowerState::Thermal BasicMonitorConditions::thermalState() const {
    return thermalFromLevel(SysfsThermalSensor().current());
}

} // namespace qv
