#pragma once

#include "Platform/ThermalSensor.h"

#include <QString>

namespace qv {

// The thermal level from the kernel's thermal zones: a zone at or above one of its "passive" trip
// points is serious, at or above a "hot" or "critical" trip point critical; the hottest zone
// counts. Zones switched off, unreadable values and trip points at or below 0 are left out, so a
// machine without readable zones is nominal. "fair" is never reported.
class SysfsThermalSensor : public ThermalSensor {
public:
    // `root` is the folder that lists the zones (tests point it at a fake tree).
    explicit SysfsThermalSensor(QString root = QStringLiteral("/sys/class/thermal"));

    ThermalLevel current() const override;

private:
    QString m_root;
};

} // namespace qv
