#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

namespace qv {

// The monitor's state as the service sees it.
enum class MonitorState {
    pending,
    active,
    sleeping,
    shuttingDown,
    away,
    revoked,
    unknown,
};

// "pending", "active", "sleeping", "shutting_down", "away", "revoked", "unknown".
std::string_view wireString(MonitorState state);

// The state named by a wire string; matching is exact (case and white space count), and any other
// string is `unknown`.
MonitorState monitorStateFromWireString(std::string_view text);

// A JSON string read as above; a value that is not a string fails.
template <>
struct JsonReader<MonitorState> {
    static std::expected<MonitorState, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
