/*
 * Answers the engine's questions about power, low-power mode and heat by asking each source when
 * called. The system-bus constructor builds the UPower, power-profiles and sysfs sources and
 * delegates to the injecting constructor. That constructor starts the power and low-power sources,
 * while the thermal sensor is not started here and is simply read on demand.
 */
#include "MacMonitor/Sources/Services/MacMonitorConditions.h"

#include "Platform/Linux/PowerProfilesLowPowerMode.h"
#include "Platform/Linux/SysfsThermalSensor.h"
#include "Platform/Linux/UPowerPowerSupply.h"

namespace qv {

MacMonitorConditions::MacMonitorConditions(const QDBusConnection& systemBus)
    : MacMonitorConditions(std::make_shared<UPowerPowerSupply>(systemBus),
                           std::make_shared<PowerProfilesLowPowerMode>(systemBus),
                           std::make_shared<SysfsThermalSensor>()) {
}

MacMonitorConditions::MacMonitorConditions(std::shared_ptr<PowerSupply> power,
                                           std::shared_ptr<LowPowerMode> lowPowerMode,
                                           std::shared_ptr<ThermalSensor> thermal)
    : m_power(std::move(power))
    , m_lowPowerMode(std::move(lowPowerMode))
    , m_thermal(std::move(thermal)) {
    // Starting the sources here makes their readings follow the system from construction on. All
    // three pointers are used without null checks.
    m_power->start();
    m_lowPowerMode->start();
}

MacMonitorConditions::~MacMonitorConditions() = default;

bool MacMonitorConditions::isHot() const {
    const auto state = thermalState();
    // Only the serious and critical levels count as hot; every other level does not.
    return state == MonitorPowerState::Thermal::serious || state == MonitorPowerState::Thermal::critical;
}

std::optional<bool> MacMonitorConditions::isPluggedIn() const {
    return m_power->current().isPluggedIn;
}

std::optional<float> MacMonitorConditions::batteryLevel() const {
    const auto reading = m_power->current();
    // A battery level reported while hasBattery is false is returned as absent.
    return reading.hasBattery ? reading.batteryLevel : std::nullopt;
}

bool MacMonitorConditions::isLowPowerMode() const {
    return m_lowPowerMode->isOn();
}

bool MacMonitorConditions::hasBattery() const {
    return m_power->current().hasBattery;
}

MonitorPowerState::Thermal MacMonitorConditions::thermalState() const {
    // thermalFromLevel maps the sensor's raw level onto the engine's thermal states.
    return thermalFromLevel(m_thermal->current());
}

} // namespace qv
