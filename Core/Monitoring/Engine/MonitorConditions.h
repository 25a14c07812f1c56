#pragma once

#include "Core/Monitoring/Records/MonitorPowerState.h"
#include "Platform/ThermalSensor.h"

#include <optional>

namespace qv {

// The computer's power and thermal conditions as the engine reads them at each step, and the power
// state it sends with uploads and state events. Implementations read live sources; reads are
// cheap and happen on the main thread.
class MonitorConditions {
public:
    virtual ~MonitorConditions() = default;

    // The thermal state is serious or critical.
    virtual bool isHot() const = 0;
    // Runs on external power; absent when that cannot be told.
    virtual std::optional<bool> isPluggedIn() const = 0;
    // Charge of the internal battery as a fraction 0 to 1; absent without a battery or a reading.
    virtual std::optional<float> batteryLevel() const = 0;
    // The system's power-saving mode is on.
    virtual bool isLowPowerMode() const = 0;
    // The computer has an internal battery.
    virtual bool hasBattery() const = 0;
    // The current thermal state of the system the program runs on.
    virtual MonitorPowerState::Thermal thermalState() const = 0;

    // Source (external, battery, or without a reading: unknown with a battery, external without),
    // battery percent (only with a battery and a finite level from 0 to 1: the level times 100 in
    // single precision, rounded half away from zero), power-saving mode and thermal state; never a
    // report time.
    MonitorPowerState powerState() const;
};

// The thermal state sent for a level of the thermal sensor; a level added later counts as serious.
MonitorPowerState::Thermal thermalFromLevel(ThermalLevel level);

} // namespace qv
