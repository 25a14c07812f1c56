#pragma once

namespace qv {

// How hot the computer runs, from cool to too hot to go on.
enum class ThermalLevel { nominal, fair, serious, critical };

// Reads the thermal level afresh on every call. Safe from any thread.
class ThermalSensor {
public:
    virtual ~ThermalSensor() = default;
    virtual ThermalLevel current() const = 0;
};

} // namespace qv
