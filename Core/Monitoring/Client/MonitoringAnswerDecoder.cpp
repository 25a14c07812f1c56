/*
 * Decodes the monitoring service's answers. A 2xx answer yields the "data" of its envelope. Any
 * other status yields an `http` error: its code comes from a strictly read error envelope, and its
 * retry time comes from that envelope or, failing that, from the "Retry-After" text. Both retry
 * sources become whole seconds of at least 1 within signed 64 bits, or nothing. A decoding fault
 * is written as one line to standard output.
 */
#include "Core/Monitoring/Client/MonitoringAnswerDecoder.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qv {

namespace {

struct ErrorDetail {
    std::optional<QString> code;
    std::optional<double> retryAfterSeconds;
};

// A key holding JSON null counts as absent, so an explicit null reads like a left-out field.
bool isAbsent(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// The error envelope's "error" object; nothing when the body is no readable envelope or has none.
std::optional<ErrorDetail> errorDetail(const QByteArray& body) {
    // A body that does not parse, is not an object, or has no "error" gives nothing, so the caller
    // can take the retry time only from the header.
    auto json = parseJson(body);
    if (!json || !json->is_object() || isAbsent(*json, "error")) {
        return std::nullopt;
    }
    const nlohmann::json& error = (*json)["error"];
    if (!error.is_object()) {
        return std::nullopt;
    }
    ErrorDetail detail;
    if (!isAbsent(error, "code")) {
        // One present value of the wrong type drops the whole detail, code and body retry time
        // alike.
        if (!error["code"].is_string()) {
            return std::nullopt;
        }
        detail.code = QString::fromStdString(error["code"].get<std::string>());
    }
    if (!isAbsent(error, "retryAfterSeconds")) {
        if (!error["retryAfterSeconds"].is_number()) {
            return std::nullopt;
        }
        detail.retryAfterSeconds = error["retryAfterSeconds"].get<double>();
    }
    // The message is only type-checked; its text is never kept.
    if (!isAbsent(error, "message") && !error["message"].is_string()) {
        return std::nullopt;
    }
    return detail;
}

} // namespace

MonitoringAPIError MonitoringAnswerDecoder::error(const MonitoringHTTPAnswer& answer) {
    const std::optional<ErrorDetail> detail = errorDetail(answer.body);
    // A detail with no "code" and a missing detail both leave the error without a code.
    std::optional<QString> code = detail ? detail->code : std::nullopt;
    std::optional<std::int64_t> retryAfter;
    if (detail && detail->retryAfterSeconds) {
        retryAfter = retryAfterFromBody(*detail->retryAfterSeconds);
    }
    // The header is read only when the body gave no usable retry time. That includes a body value
    // of 0 or below. For example, body 0.2 with header "30" gives 1, while body -3 with header
    // "30" gives 30.
    if (!retryAfter && answer.retryAfter) {
        retryAfter = retryAfterFromHeader(*answer.retryAfter);
    }
    return MonitoringAPIError::http(answer.status, std::move(code), retryAfter);
}

std::optional<std::int64_t> MonitoringAnswerDecoder::retryAfterFromBody(double seconds) {
    // NaN, both infinities, zero and negatives give nothing.
    if (!std::isfinite(seconds) || seconds <= 0) {
        return std::nullopt;
    }
    // Rounds up, so 0.2 becomes 1 and 29.5 becomes 30; any value above 0 thus gives at least 1.
    const double whole = std::ceil(seconds);
    // 2^63 is the first double above the signed 64-bit range.
    if (whole >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // The value lies between 1 and just under 2^63 here, so the conversion keeps it exactly.
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> MonitoringAnswerDecoder::retryAfterFromHeader(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces and tabs are trimmed, from both ends; other whitespace then fails the digit
    // test.
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    // An empty text, blanks alone, or a sign with no digits gives nothing.
    if (begin == end) {
        return std::nullopt;
    }
    // Accumulated as a negative number so that the lowest value of the range reads too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (qsizetype index = begin; index < end; ++index) {
        const char character = text[index];
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
        const int digit = character - '0';
        // Checks that `value * 10 - digit` would not fall below the lowest 64-bit value before
        // computing it.
        if (value < (lowest + digit) / 10) {
            return std::nullopt;
        }
        // `value` holds minus the number read so far, e.g. "42" goes 0, -4, -42.
        value = value * 10 - digit;
    }
    if (!negative) {
        // Negating the lowest value would overflow, so "9223372036854775808" without a minus sign
        // gives nothing.
        if (value == lowest) {
            return std::nullopt;
        }
        value = -value;
    }
    // Zero and negatives give nothing, e.g. "0", "-5" or "-0042".
    if (value < 1) {
        return std::nullopt;
    }
    return value;
}

// Returns the envelope's "data" as it stands; the caller turns it into the record.
std::expected<nlohmann::json, DecodingError> MonitoringAnswerDecoder::envelopeData(const QByteArray& body) {
    auto json = parseJson(body);
    if (!json) {
        return std::unexpected(json.error());
    }
    if (!json->is_object()) {
        return std::unexpected(DecodingError{QStringLiteral("the answer envelope is not an object")});
    }
    // "success" is only type-checked; a false value still lets the data through.
    if (!isAbsent(*json, "success") && !(*json)["success"].is_boolean()) {
        return std::unexpected(
            DecodingError{QStringLiteral("\"success\" in the answer envelope is not a Boolean")});
    }
    // A missing or null "data" is a decoding fault even when everything else is well formed.
    if (isAbsent(*json, "data")) {
        return std::unexpected(DecodingError{QStringLiteral("the answer envelope has no \"data\"")});
    }
    // `json` is a local value, so moving "data" out of it avoids a copy.
    return std::move((*json)["data"]);
}

// Writes one line built from the path and the fault's description, and flushes so that the line
// shows at once.
void MonitoringAnswerDecoder::reportDecodeFailure(QStringView path, const DecodingError& failure) {
    const QByteArray line =
        (QStringLiteral("Decode failed for ") + path.toString() + QStringLiteral(": ") + failure.description)
            .toUtf8() +
        '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace qv
