#pragma once

#include "Core/Monitoring/Records/ConnectionSlotState.h"
#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>

namespace qv {

// One reading of the home connection. Sent to the service and kept in the reading files in the
// same JSON form.
struct MonitorReading {
    // When the reading was taken, in the MonitorTime plain form (the start of the clock minute).
    QString takenAt;
    bool routerReachable = false;
    bool internetReachable = false;
    // Delay to the internet, milliseconds (ping round trip, or the connection time).
    std::optional<double> delayMs;
    // Loss of the internet ping series, percent 0 to 100.
    std::optional<double> lossPercent;
    std::optional<double> jitterMs;
    std::optional<bool> dnsOk;
    // Present only when a speed test ran.
    std::optional<double> downloadMbps;
    std::optional<double> uploadMbps;
    bool onWifi = false;
    std::optional<double> routerDelayMs;
    std::optional<double> routerLossPercent;

    // down when the router or the internet did not answer; slow when the delay is at least 200 ms,
    // the loss at least 3 %, the jitter at least 40 ms or the name lookup failed; else good. An
    // absent value never makes a reading slow.
    ConnectionSlotState serverState() const;

    bool operator==(const MonitorReading&) const = default;
};

// The fields in the order listed above, absent ones left out; fails on a number that is not finite.
std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorReading& reading);

template <>
struct JsonReader<MonitorReading> {
    static std::expected<MonitorReading, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
