#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorPowerState.h"
#include "Core/Monitoring/Records/MonitorReading.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <vector>

namespace qv {

// The body of a readings upload.
struct MonitorReadingsRequest {
    // The batch, oldest first.
    std::vector<MonitorReading> readings;
    // The power state at the upload; left out when absent.
    std::optional<MonitorPowerState> power;
};

// "readings", then "power" when present; fails when a reading holds a number that is not finite.
std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorReadingsRequest& request);

} // namespace qv
