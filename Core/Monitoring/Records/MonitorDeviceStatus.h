#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorState.h"
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>

namespace qv {

// The data of the answer to a state event and to a status request.
struct MonitorDeviceStatus {
    std::optional<QString> monitorId;
    std::optional<QString> name;
    MonitorState state = MonitorState::unknown;
    // Whether the service still wants readings from this device.
    bool wanted = false;
    std::optional<bool> alerting;
    std::optional<QString> reason;
    std::optional<std::int64_t> sendEverySeconds;
    std::optional<std::int64_t> maxBatchSize;
    std::optional<bool> relearnHomeNetwork;
    // The name of the place the monitor belongs to.
    std::optional<QString> placeName;
    // Missing or null: no advice; any other value is read leniently.
    std::optional<MonitorUpdateInfo> update;
    // The batch size for sending a backlog.
    std::optional<std::int64_t> backlogBatchSize;
    std::optional<bool> checkNow;

    bool operator==(const MonitorDeviceStatus&) const = default;
};

template <>
struct JsonReader<MonitorDeviceStatus> {
    static std::expected<MonitorDeviceStatus, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
