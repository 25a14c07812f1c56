#pragma once

#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Client/MonitoringHTTPAnswer.h"
#include "Core/Monitoring/Records/JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>

namespace qv {

// Turns the service's answers into records or errors.
//
// A 2xx answer must be the envelope {"success"?: Boolean, "data": record}; "success" is not looked
// at beyond its type. Any other status is an `http` error whose code and retry time come from the
// error envelope {"error"?: {"code"?: text, "retryAfterSeconds"?: number, "message"?: text}}, read
// strictly (one value of the wrong type and the envelope gives nothing), and the "Retry-After" text.
class MonitoringAnswerDecoder {
public:
    MonitoringAnswerDecoder() = delete;

    // The answer record, or `decoding` after writing "Decode failed for <path>: <why>" to standard
    // output (the line names the fault, never bytes of the answer), or the `http` error.
    template <typename T>
    static std::expected<T, MonitoringAPIError> read(const MonitoringHTTPAnswer& answer, QStringView path) {
        if (answer.status < 200 || answer.status > 299) {
            return std::unexpected(error(answer));
        }
        auto data = envelopeData(answer.body);
        if (data) {
            auto record = fromJson<T>(*data);
            if (record) {
                return std::move(*record);
            }
            data = std::unexpected(record.error());
        }
        reportDecodeFailure(path, data.error());
        return std::unexpected(MonitoringAPIError::decoding());
    }

    // The `http` error of a non-2xx answer.
    static MonitoringAPIError error(const MonitoringHTTPAnswer& answer);

    // Retry time from the body: the ceiling of a finite value above 0; nothing for 0, a negative
    // value or one whose ceiling does not fit a signed 64-bit integer.
    static std::optional<std::int64_t> retryAfterFromBody(double seconds);
    // Retry time from the header: spaces and tabs trimmed, an optional sign and ASCII digits only,
    // within signed 64 bits, counted when at least 1. An HTTP-date or a fraction gives nothing.
    static std::optional<std::int64_t> retryAfterFromHeader(const QByteArray& text);

private:
    static std::expected<nlohmann::json, DecodingError> envelopeData(const QByteArray& body);
    static void reportDecodeFailure(QStringView path, const DecodingError& failure);
};

} // namespace qv
