#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>

namespace qv {

// One reading the service refused.
struct MonitorRejectedReading {
    // Position of the reading in the uploaded batch, counted from 0.
    std::int64_t index = 0;
    // The refused reading's time as the service echoes it.
    std::optional<QString> takenAt;
    // The service's reason code, for example "too_far_in_future".
    QString reason;

    bool operator==(const MonitorRejectedReading&) const = default;
};

template <>
struct JsonReader<MonitorRejectedReading> {
    static std::expected<MonitorRejectedReading, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
