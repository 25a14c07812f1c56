#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorRejectedReading.h"
#include "Core/Monitoring/Records/MonitorState.h"
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace qv {

// The data of the service's answer to a readings upload.
struct MonitorReadingsResponse {
    // Readings the service stored.
    std::int64_t accepted = 0;
    // Readings it already had.
    std::int64_t duplicates = 0;
    // Readings it refused; empty when none (the key itself is required).
    std::vector<MonitorRejectedReading> rejected;
    std::optional<QString> monitorId;
    MonitorState state = MonitorState::unknown;
    // Whether the service still wants readings from this device.
    bool wanted = false;
    std::optional<bool> alerting;
    std::optional<QString> reason;
    std::optional<std::int64_t> sendEverySeconds;
    std::optional<bool> relearnHomeNetwork;
    // Missing or null: no advice; any other value is read leniently.
    std::optional<MonitorUpdateInfo> update;
    // Seconds to wait before the next batch.
    std::optional<double> retryAfterSeconds;
    std::optional<bool> checkNow;

    bool operator==(const MonitorReadingsResponse&) const = default;
};

template <>
struct JsonReader<MonitorReadingsResponse> {
    static std::expected<MonitorReadingsResponse, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
