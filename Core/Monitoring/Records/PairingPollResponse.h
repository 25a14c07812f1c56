#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qv {

// The answer to one poll of a pairing.
struct PairingPollResponse {
    enum class Status {
        waiting,
        ready,
        collected,
        expired,
        unknown,
    };

    // The monitor created for this device, under the key "monitor".
    struct Tracker {
        QString id;
        QString name;
        std::optional<QString> locationName;

        bool operator==(const Tracker&) const = default;
    };

    Status status = Status::unknown;
    std::optional<QString> expiresAt;
    std::optional<std::int64_t> pollEverySeconds;
    // The device token, once the pairing is ready.
    std::optional<QString> monitorToken;
    std::optional<Tracker> monitor;
    std::optional<std::int64_t> sendEverySeconds;
    std::optional<std::int64_t> maxBatchSize;

    bool operator==(const PairingPollResponse&) const = default;
};

// "waiting", "ready", "collected", "expired", "unknown".
std::string_view wireString(PairingPollResponse::Status status);

// A JSON string, matched exactly; any other string is `unknown`, a value that is not a string fails.
template <>
struct JsonReader<PairingPollResponse::Status> {
    static std::expected<PairingPollResponse::Status, DecodingError> read(const nlohmann::json& value);
};

template <>
struct JsonReader<PairingPollResponse::Tracker> {
    static std::expected<PairingPollResponse::Tracker, DecodingError> read(const nlohmann::json& value);
};

template <>
struct JsonReader<PairingPollResponse> {
    static std::expected<PairingPollResponse, DecodingError> read(const nlohmann::json& value);
};

} // namespace qv
