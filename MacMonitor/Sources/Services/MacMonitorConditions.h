#pragma once

#include "Core/Monitoring/Engine/MonitorConditions.h"

#include <QDBusConnection>

#include <memory>

namespace qv {

class LowPowerMode;
class PowerSupply;
class ThermalSensor;

// The computer's power and heat as the engine reads them: the power supply (plugged in, battery
// level, whether there is a battery), low-power mode and the thermal level. Holds nothing of its
// own; every answer comes from its sources when asked. The sources are started when this is made,
// so they follow the system from then on. Answers may be read from any thread.
class MacMonitorConditions : public MonitorConditions {
public:
    // The live sources: UPower and power-profiles-daemon on `systemBus`, the kernel's thermal zones.
    explicit MacMonitorConditions(const QDBusConnection& systemBus = QDBusConnection::systemBus());
    MacMonitorConditions(std::shared_ptr<PowerSupply> power, std::shared_ptr<LowPowerMode> lowPowerMode,
                         std::shared_ptr<ThermalSensor> thermal);
    ~MacMonitorConditions() override;

    bool isHot() const override;
    std::optional<bool> isPluggedIn() const override;
    std::optional<float> batteryLevel() const override;
    bool isLowPowerMode() const override;
    bool hasBattery() const override;
    MonitorPowerState::Thermal thermalState() const override;

    // The power supply, shared with keep-awake so both follow the same source.
    const std::shared_ptr<PowerSupply>& powerSupply() const { return m_power; }

private:
    std::shared_ptr<PowerSupply> m_power;
    std::shared_ptr<LowPowerMode> m_lowPowerMode;
    std::shared_ptr<ThermalSensor> m_thermal;
};

} // namespace qv
