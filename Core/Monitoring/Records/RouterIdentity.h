#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace qv {

// The router the computer uses: how the home network is recognised.
struct RouterIdentity {
    // The default gateway's IPv4 address in dotted form.
    QString gateway;
    // The local subnet as network address and prefix length, for example "192.168.1.0/24".
    std::optional<QString> subnet;
    // The router's hardware address in the form of MonitorHomeNetworkRule::normalizedHardwareAddress.
    std::optional<QString> hardwareAddress;

    bool operator==(const RouterIdentity&) const = default;
};

// {"gateway", "subnet", "hardwareAddress"} in that order, absent values left out.
std::expected<nlohmann::ordered_json, EncodingError> toJson(const RouterIdentity& identity);

// Needs "gateway" as text; other keys are ignored.
template <>
struct JsonReader<RouterIdentity> {
    static std::expected<RouterIdentity, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
