#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorPowerState.h"
#include "Core/Monitoring/Records/MonitorStateEvent.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace qv {

// The body of one state event.
struct MonitorStateRequest {
    MonitorStateEvent event = MonitorStateEvent::away;
    // When it happened, in the MonitorTime plain form; left out when absent.
    std::optional<QString> at;
    // The power state at sending; left out when absent.
    std::optional<MonitorPowerState> power;

    bool operator==(const MonitorStateRequest&) const = default;
};

// "event", "at", "power", absent ones left out.
std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorStateRequest& request);

} // namespace qv
