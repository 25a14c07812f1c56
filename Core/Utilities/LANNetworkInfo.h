#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// The IPv4 facts of the interface in use. Two values are equal when all fields are equal.
struct LANNetworkInfo {
    QString interfaceName;
    QString localIPAddress;
    QString subnetMask;
    std::int64_t prefixLength = 0;
    QString networkAddress;
    std::optional<QString> gatewayIPAddress;
    std::optional<QString> gatewayLookupReason;

    friend bool operator==(const LANNetworkInfo&, const LANNetworkInfo&) = default;
};

} // namespace qv
