#pragma once

#include "Platform/ThermalSensor.h"

#include <atomic>

namespace qv::test {

// A thermal level the test sets.
class FakeThermalSensor : public ThermalSensor {
public:
    std::atomic<ThermalLevel> level = ThermalLevel::nominal;

    ThermalLevel current() const override { return level; }
};

} // namespace qv::test
