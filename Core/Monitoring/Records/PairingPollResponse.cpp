/*
 * Maps pairing-poll statuses to and from their wire strings through a single shared table, and
 * reads a poll answer and its nested monitor through field readers. Each reader hands back the
 * filled record or the error the field reader collected.
 */
#include "Core/Monitoring/Records/PairingPollResponse.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

#include <array>
#include <utility>

namespace qv {

namespace {

using Status = PairingPollResponse::Status;

// This one table serves both writing and reading, so a new status needs only one new row.
// `unknown` has its own row, so it is written as "unknown".
constexpr std::array<std::pair<Status, std::string_view>, 5> wireStrings{{
    {Status::waiting, "waiting"},
    {Status::ready, "ready"},
    {Status::collected, "collected"},
    {Status::expired, "expired"},
    {Status::unknown, "unknown"},
}};

} // namespace

std::string_view wireString(PairingPollResponse::Status status) {
    for (const auto& [known, text] : wireStrings) {
        if (known == status) {
            return text;
        }
    }
    // This is reached only for a status that has no row in the table.
    return "unknown";
}

std::expected<PairingPollResponse::Status, DecodingError>
JsonReader<PairingPollResponse::Status>::read(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::unexpected(DecodingError{QStringLiteral("PairingPollResponse.Status is not a string")});
    }
    const auto& text = value.get_ref<const nlohmann::json::string_t&>();
    // Matching is exact and case-sensitive, so "Ready" does not read as `ready`.
    for (const auto& [known, wire] : wireStrings) {
        if (wire == text) {
            return known;
        }
    }
    // A string with no match becomes `unknown` rather than an error, so an unexpected status does
    // not fail the whole answer.
    return Status::unknown;
}

std::expected<PairingPollResponse::Tracker, DecodingError>
JsonReader<PairingPollResponse::Tracker>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "PairingPollResponse.Tracker");
    PairingPollResponse::Tracker tracker;
    reader.required("id", tracker.id);
    reader.required("name", tracker.name);
    reader.optional("locationName", tracker.locationName);
    return reader.result(std::move(tracker));
}

std::expected<PairingPollResponse, DecodingError>
JsonReader<PairingPollResponse>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "PairingPollResponse");
    PairingPollResponse response;
    // Status is the only required field. A poll answer that carries nothing else still reads.
    reader.required("status", response.status);
    reader.optional("expiresAt", response.expiresAt);
    reader.optional("pollEverySeconds", response.pollEverySeconds);
    reader.optional("monitorToken", response.monitorToken);
    reader.optional("monitor", response.monitor);
    reader.optional("sendEverySeconds", response.sendEverySeconds);
    reader.optional("maxBatchSize", response.maxBatchSize);
    return reader.result(std::move(response));
}

} // namespace qv
