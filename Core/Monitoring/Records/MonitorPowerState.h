#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qv {

// The computer's power situation, sent with uploads and state events.
struct MonitorPowerState {
    enum class Source {
        external,
        battery,
        unknown,
    };

    enum class Thermal {
        nominal,
        fair,
        serious,
        critical,
    };

    Source source = Source::unknown;
    std::optional<std::int64_t> batteryPercent;
    std::optional<bool> lowPowerMode;
    std::optional<Thermal> thermal;
    // A time of report, kept with the value but never written to JSON.
    std::optional<QString> reportedAt;

    bool operator==(const MonitorPowerState&) const = default;
};

// "external", "battery", "unknown".
std::string_view wireString(MonitorPowerState::Source source);
// "nominal", "fair", "serious", "critical".
std::string_view wireString(MonitorPowerState::Thermal thermal);

// Always exactly the keys "source", "batteryPercent", "lowPowerMode" and "thermal" in that order,
// absent values as JSON null; "reportedAt" is never written.
std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorPowerState& power);

} // namespace qv
