#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <expected>

namespace qv {

// The data of the answer to a removal.
struct MonitorDeleteResponse {
    bool deleted = false;
};

template <>
struct JsonReader<MonitorDeleteResponse> {
    static std::expected<MonitorDeleteResponse, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
