/*
 * Reads the kernel's thermal zones below a root folder and reports the highest level any of them
 * reaches. `current` lists the thermal_zone* folders by name and asks `zoneLevel` about each one,
 * stopping at the first critical zone. `zoneLevel` compares the zone's temperature with each of
 * its trip points. The helpers `readValue` and `readNumber` turn a missing or unparsable file into
 * an empty result, which the callers skip.
 */
#include "Platform/Linux/SysfsThermalSensor.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace qv {

namespace {

// Trip points a zone may list; the kernel numbers them from 0 without gaps.
constexpr int maximumTripPoints = 64;

std::optional<QByteArray> readValue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // At most 256 bytes are read, and trimming strips the newline that sysfs values end with.
    return file.read(256).trimmed();
}

std::optional<long long> readNumber(const QString& path) {
    const auto text = readValue(path);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const long long value = text->toLongLong(&ok);
    // Empty or non-numeric text fails toLongLong and counts as no value.
    return ok ? std::optional(value) : std::nullopt;
}

ThermalLevel zoneLevel(const QString& zone) {
    // A disabled zone counts as nominal whatever its readings are.
    if (const auto mode = readValue(zone + QStringLiteral("/mode")); mode && *mode == "disabled") {
        return ThermalLevel::nominal;
    }
    const auto temperature = readNumber(zone + QStringLiteral("/temp"));
    if (!temperature) {
        return ThermalLevel::nominal;
    }
    ThermalLevel level = ThermalLevel::nominal;
    // Trip points are probed in order, and the first missing type file ends the list. A trip is
    // reached when the temperature is at or above it: 85000 against a passive trip of 80000 makes
    // the zone serious, while a reached hot or critical trip returns at once.
    for (int index = 0; index < maximumTripPoints; ++index) {
        const QString prefix = zone + QStringLiteral("/trip_point_%1_").arg(index);
        const auto type = readValue(prefix + QStringLiteral("type"));
        if (!type) {
            break;
        }
        const auto trip = readNumber(prefix + QStringLiteral("temp"));
        if (!trip || *trip <= 0 || *temperature < *trip) {
            continue;
        }
        if (*type == "hot" || *type == "critical") {
            return ThermalLevel::critical;
        }
        if (*type == "passive") {
            level = ThermalLevel::serious;
        }
    }
    return level;
}

} // namespace

SysfsThermalSensor::SysfsThermalSensor(QString root)
    : m_root(std::move(root)) {
}

ThermalLevel SysfsThermalSensor::current() const {
    const QDir root(m_root);
    ThermalLevel level = ThermalLevel::nominal;
    const auto zones =
        root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const auto& zone : zones) {
        level = std::max(level, zoneLevel(root.filePath(zone)));
        // Once a zone is critical, the remaining zones are not read.
        if (level == ThermalLevel::critical) {
            break;
        }
    }
    return level;
}

} // namespace qv
