#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>

namespace qv {

// The answer to the start of a pairing.
struct PairingStartResponse {
    // The pairing's identity, used in every poll.
    QString pairingId;
    // The code the setup window shows.
    QString code;
    // When the code expires, ISO 8601 text (read with MonitorTime::parse).
    QString expiresAt;
    std::optional<std::int64_t> pollEverySeconds;

    bool operator==(const PairingStartResponse&) const = default;
};

template <>
struct JsonReader<PairingStartResponse> {
    static std::expected<PairingStartResponse, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
