/*
 * Encodes the power state for uploads and state events, turning both enumerations into wire
 * strings. Absent optional fields are written as explicit JSON null, unlike the readings, where
 * they are left out. Every field put here is a Boolean, an integer or a string and no double is
 * written, so toJson never returns an error.
 */
#include "Core/Monitoring/Records/MonitorPowerState.h"

#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::string_view wireString(MonitorPowerState::Source source) {
    switch (source) {
    case MonitorPowerState::Source::external:
        return "external";
    case MonitorPowerState::Source::battery:
        return "battery";
    case MonitorPowerState::Source::unknown:
        return "unknown";
    }
    return "unknown";
}

std::string_view wireString(MonitorPowerState::Thermal thermal) {
    switch (thermal) {
    case MonitorPowerState::Thermal::nominal:
        return "nominal";
    case MonitorPowerState::Thermal::fair:
        return "fair";
    case MonitorPowerState::Thermal::serious:
        return "serious";
    case MonitorPowerState::Thermal::critical:
        return "critical";
    }
    // An out-of-range Thermal value falls back to "nominal", while Source falls back to "unknown".
    return "nominal";
}

std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorPowerState& power) {
    JsonFieldWriter writer("MonitorPowerState");
    writer.put("source", wireString(power.source));
    if (power.batteryPercent) {
        // batteryPercent goes through the int64 put, which cannot fail; only a non-finite double
        // could.
        writer.put("batteryPercent", *power.batteryPercent);
    } else {
        writer.putNull("batteryPercent");
    }
    if (power.lowPowerMode) {
        writer.put("lowPowerMode", *power.lowPowerMode);
    } else {
        writer.putNull("lowPowerMode");
    }
    if (power.thermal) {
        writer.put("thermal", wireString(*power.thermal));
    } else {
        writer.putNull("thermal");
    }
    return std::move(writer).result();
}

} // namespace qv
