#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>

namespace qv {

// One poll of a pairing.
struct PairingPollRequest {
    QString pairingId;
    QString deviceSecret;

    bool operator==(const PairingPollRequest&) const = default;
};

// "pairingId", "deviceSecret".
std::expected<nlohmann::ordered_json, EncodingError> toJson(const PairingPollRequest& request);

} // namespace qv
