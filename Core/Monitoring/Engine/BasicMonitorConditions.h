#pragma once

#include "Core/Monitoring/Engine/MonitorConditions.h"

namespace qv {

// Conditions that need nothing but what the process can read on its own: the thermal state of the
// kernel's thermal zones and the kernel's low-power platform profile. It knows nothing of the power
// supply, so its power state always has source unknown and no battery percent. Holds nothing; every
// answer is read when asked. The program itself uses the full conditions of the power services.
class BasicMonitorConditions : public MonitorConditions {
public:
    BasicMonitorConditions() = default;

    // The thermal state is serious or critical.
    bool isHot() const override;
    // Never known.
    std::optional<bool> isPluggedIn() const override { return std::nullopt; }
    // Never known.
    std::optional<float> batteryLevel() const override { return std::nullopt; }
    // The kernel's platform profile is "low-power".
    bool isLowPowerMode() const override;
    // Assumed, since it cannot be told: the power source then reads as unknown rather than mains.
    bool hasBattery() const override { return true; }
    MonitorPowerState::Thermal thermalState() const override;
};

} // namespace qv
