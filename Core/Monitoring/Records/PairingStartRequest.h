#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"
#include "Core/Monitoring/Records/MonitorPlatform.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace qv {

// The body that starts a pairing.
struct PairingStartRequest {
    // The computer's name, shortened.
    QString name;
    MonitorPlatform platform = MonitorPlatform::mac;
    // The application's short version; left out when absent.
    std::optional<QString> appVersion;
    // The device secret made for this pairing; every poll carries it again.
    QString deviceSecret;

    bool operator==(const PairingStartRequest&) const = default;
};

// "name", "platform", "appVersion" (when present), "deviceSecret".
std::expected<nlohmann::ordered_json, EncodingError> toJson(const PairingStartRequest& request);

} // namespace qv
