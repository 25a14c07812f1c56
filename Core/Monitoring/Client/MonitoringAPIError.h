#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// The one error of the monitoring service client. Equality compares the case and its payload.
class MonitoringAPIError {
public:
    enum class Kind {
        http,       // the service answered with a status outside 200 to 299
        offline,    // no HTTP answer: no network, host not found, time limit, connection lost, TLS
                    // failure, cancelled, or an answer that is not HTTP
        decoding,   // a 2xx answer without the expected envelope and a readable answer record
        invalidURL, // the base-address provider gave no address
    };

    // `code` is the error envelope's "code"; `retryAfter` is in whole seconds, at least 1.
    static MonitoringAPIError http(int status, std::optional<QString> code = std::nullopt,
                                   std::optional<std::int64_t> retryAfter = std::nullopt);
    static MonitoringAPIError offline() { return MonitoringAPIError(Kind::offline); }
    static MonitoringAPIError decoding() { return MonitoringAPIError(Kind::decoding); }
    static MonitoringAPIError invalidURL() { return MonitoringAPIError(Kind::invalidURL); }

    Kind kind() const { return m_kind; }
    // The HTTP status of an `http` error; 0 for the other cases.
    int status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }
    std::optional<std::int64_t> retryAfter() const { return m_retryAfter; }

    // The service no longer knows this monitor: status 401 or 410.
    bool meansMonitorGone() const;
    // The service has paused monitoring: status 503 with the code exactly "MONITORING_DISABLED".
    bool meansPausedByServer() const;

    // A short text for logs and test messages, e.g. "http 503 MONITORING_DISABLED retry 30 s".
    QString description() const;

    bool operator==(const MonitoringAPIError&) const = default;

private:
    explicit MonitoringAPIError(Kind kind)
        : m_kind(kind) {}

    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_code;
    std::optional<std::int64_t> m_retryAfter;
};

} // namespace qv
