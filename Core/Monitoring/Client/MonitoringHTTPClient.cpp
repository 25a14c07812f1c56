/*
 * Implements the monitoring service's device and pairing calls over a request sender. Each call
 * builds a request, awaits the sender and decodes the answer into the record or a failure.
 * Readings and state uploads may carry a power state. When the service refuses such an upload with
 * 400, it is sent once more without power, and if that succeeds a process-wide flag makes later
 * uploads leave power out from the start. The flag stays set until the testing reset. Pairing
 * calls pass an empty token.
 */
#include "Core/Monitoring/Client/MonitoringHTTPClient.h"

#include "Core/Monitoring/Client/MonitoringAnswerDecoder.h"
#include "Core/Monitoring/Records/MonitorReadingsRequest.h"
#include "Core/Monitoring/Records/MonitorStateRequest.h"

#include <atomic>
#include <utility>

namespace qv {

namespace {

// Atomic, so the flag can be read and written from any thread without a data race; it is shared by
// every client instance.
std::atomic<bool> s_serverRefusesPower{false};

const QString kReadingsPath = QStringLiteral("monitor-device/readings");
const QString kStatePath = QStringLiteral("monitor-device/state");
const QString kStatusPath = QStringLiteral("monitor-device/status");
const QString kRemovePath = QStringLiteral("monitor-device/remove");
const QString kPairingStartPath = QStringLiteral("monitor-pairing/start");
const QString kPairingPollPath = QStringLiteral("monitor-pairing/poll");

// Sends one request and reads its answer as T.
template <typename T>
QCoro::Task<MonitoringResult<T>> call(MonitoringRequestSender sender, MonitoringRequest request) {
    // The path is copied before the request is moved into the sender because the decoder still
    // needs it to name the call in a decode failure line.
    const QString path = request.path;
    auto answer = co_await sender.send(std::move(request));
    if (!answer) {
        // A sender failure becomes the call's failure without being decoded.
        co_return std::unexpected(std::move(answer.error()));
    }
    // Non-2xx answers become `http` errors and malformed 2xx answers become `decoding` errors,
    // both wrapped as a client failure.
    auto record = MonitoringAnswerDecoder::read<T>(*answer, path);
    if (!record) {
        co_return std::unexpected(MonitoringFailure(record.error()));
    }
    co_return std::move(*record);
}

// Builds a POST with the encoded body and no extra headers; callers append headers afterwards, as
// the pairing start does.
template <typename Body>
MonitoringRequest post(const QString& path, const Body& body, QString token) {
    return MonitoringRequest{QByteArrayLiteral("POST"), path, encode(body), std::move(token), {}};
}

// A call that fails before anything is sent.
template <typename T>
QCoro::Task<MonitoringResult<T>> refuse(MonitoringFailure failure) {
    // Returned as a task so that a refused call is awaited like one that was sent.
    co_return std::unexpected(std::move(failure));
}

// The first attempt failed in the one way that sending without the power state may cure.
template <typename T>
bool refusedPower(const MonitoringResult<T>& result) {
    if (result) {
        return false;
    }
    // Null for an encoding failure, which therefore never causes a retry.
    const MonitoringAPIError* error = apiError(result.error());
    // Only an `http` error with status 400 counts; offline and decoding errors and any other
    // status give no second attempt.
    return error && error->kind() == MonitoringAPIError::Kind::http && error->status() == 400;
}

// Sends the body made by `bodyWith(power)`, and once more without power when the service refuses
// the first with 400.
template <typename T, typename BodyWith>
QCoro::Task<MonitoringResult<T>> sendWithPowerFallback(MonitoringRequestSender sender, QString path,
                                                       std::optional<MonitorPowerState> power, QString token,
                                                       BodyWith bodyWith) {
    // Once the flag is set, power is dropped before the first attempt, so a refusal already seen
    // costs no extra round trip.
    if (s_serverRefusesPower.load()) {
        power.reset();
    }
    auto first = co_await call<T>(sender, post(path, bodyWith(power), token));
    // No retry when there is no power to drop, whether none was given or the flag removed it. For
    // example, with power given, a first answer of 400 and a second of 200, the flag is set and
    // the second result is returned.
    if (!power || !refusedPower(first)) {
        co_return first;
    }
    auto second = co_await call<T>(sender, post(path, bodyWith(std::nullopt), token));
    // Only a successful retry sets the flag; a failed one leaves it unset, so later calls still
    // try with power first.
    if (second) {
        s_serverRefusesPower.store(true);
    }
    co_return second;
}

} // namespace

MonitoringHTTPClient::MonitoringHTTPClient(MonitoringSessionSettings settings)
    : m_sender(std::move(settings)) {
}

QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
MonitoringHTTPClient::sendReadings(std::vector<MonitorReading> readings,
                                   std::optional<MonitorPowerState> power, QString token) {
    return sendWithPowerFallback<MonitorReadingsResponse>(
        m_sender, kReadingsPath, std::move(power), std::move(token),
        [readings = std::move(readings)](std::optional<MonitorPowerState> withPower) {
            return MonitorReadingsRequest{readings, std::move(withPower)};
        });
}

QCoro::Task<MonitoringResult<MonitorDeviceStatus>>
MonitoringHTTPClient::sendState(MonitorStateEvent event, std::optional<Date> at,
                                std::optional<MonitorPowerState> power, QString token) {
    std::optional<QString> atText;
    if (at) {
        auto written = MonitorTime::string(*at);
        // A time that cannot be written ends the call with an encoding error before any request is
        // built.
        if (!written) {
            // Nothing is sent for an event time that cannot be written.
            return refuse<MonitorDeviceStatus>(
                EncodingError{QStringLiteral("at: the time lies outside the years 0001 to 9999")});
        }
        atText = std::move(*written);
    }
    return sendWithPowerFallback<MonitorDeviceStatus>(
        m_sender, kStatePath, std::move(power), std::move(token),
        [event, atText](std::optional<MonitorPowerState> withPower) {
            return MonitorStateRequest{event, atText, std::move(withPower)};
        });
}

QCoro::Task<MonitoringResult<MonitorDeviceStatus>> MonitoringHTTPClient::status(QString token) {
    // Status is a GET with no body.
    return call<MonitorDeviceStatus>(
        m_sender,
        MonitoringRequest{QByteArrayLiteral("GET"), kStatusPath, std::nullopt, std::move(token), {}});
}

QCoro::Task<MonitoringResult<MonitorDeleteResponse>> MonitoringHTTPClient::removeSelf(QString token) {
    // Removal is a POST with no body.
    return call<MonitorDeleteResponse>(
        m_sender,
        MonitoringRequest{QByteArrayLiteral("POST"), kRemovePath, std::nullopt, std::move(token), {}});
}

QCoro::Task<MonitoringResult<PairingStartResponse>>
MonitoringHTTPClient::startPairing(PairingStartRequest request, QString timeZone) {
    MonitoringRequest start = post(kPairingStartPath, request, QString());
    // The time zone travels as an extra header, added after `post` has built the request with an
    // empty token.
    start.extraHeaders.append({QByteArrayLiteral("X-Timezone"), std::move(timeZone)});
    return call<PairingStartResponse>(m_sender, std::move(start));
}

QCoro::Task<MonitoringResult<PairingPollResponse>>
MonitoringHTTPClient::pollPairing(PairingPollRequest request) {
    return call<PairingPollResponse>(m_sender, post(kPairingPollPath, request, QString()));
}

// Reports the process-wide flag that the power fallback sets.
bool MonitoringHTTPClient::serverRefusesPower() {
    return s_serverRefusesPower.load();
}

// Clears the flag so that one test's fallback does not change the first request of the next.
void MonitoringHTTPClient::resetServerRefusesPowerForTesting() {
    s_serverRefusesPower.store(false);
}

} // namespace qv
