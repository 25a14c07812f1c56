#pragma once

#include "Core/Monitoring/Engine/MonitorConditions.h"

#include <optional>

namespace qv::test {

// Power and thermal conditions that a test sets directly. Defaults: a cool computer on mains
// without a battery.
class FakeMonitorConditions : public MonitorConditions {
public:
    bool hot = false;
    std::optional<bool> pluggedIn = true;
    std::optional<float> level;
    bool lowPowerMode = false;
    bool battery = false;
    MonitorPowerState::Thermal thermal = MonitorPowerState::Thermal::nominal;

    bool isHot() const override { return hot; }
    std::optional<bool> isPluggedIn() const override { return pluggedIn; }
    std::optional<float> batteryLevel() const override { return level; }
    bool isLowPowerMode() const override { return lowPowerMode; }
    bool hasBattery() const override { return battery; }
    MonitorPowerState::Thermal thermalState() const override { return thermal; }
};

} // namespace qv::test
