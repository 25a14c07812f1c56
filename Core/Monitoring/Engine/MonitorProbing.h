#pragma once

#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorTime.h"

#include <QCoro/QCoroTask>

namespace qv {

// The engine's way to take a measurement of the home connection.
class MonitorProbing {
public:
    virtual ~MonitorProbing() = default;

    // Takes one reading dated `at`; a speed test is included only when `includeSpeed` allows it.
    // Never fails: every failing measurement becomes a field value.
    virtual QCoro::Task<MonitorReading> takeReading(Date at, bool includeSpeed) = 0;
};

} // namespace qv
