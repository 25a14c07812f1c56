/*
 * Builds the `http` case of the client error and answers questions about it: whether its status
 * means the monitor is gone or monitoring is paused, and a short text for logs. Only the `http`
 * case is given a status, a code and a retry time; the other kinds keep status 0 and no payload.
 */
#include "Core/Monitoring/Client/MonitoringAPIError.h"

#include <utility>

namespace qv {

MonitoringAPIError MonitoringAPIError::http(int status, std::optional<QString> code,
                                            std::optional<std::int64_t> retryAfter) {
    MonitoringAPIError error(Kind::http);
    error.m_status = status;
    error.m_code = std::move(code);
    error.m_retryAfter = retryAfter;
    return error;
}

bool MonitoringAPIError::meansMonitorGone() const {
    // The other kinds keep status 0, so they never match.
    return m_kind == Kind::http && (m_status == 401 || m_status == 410);
}

bool MonitoringAPIError::meansPausedByServer() const {
    // The code must equal the text exactly, including case; an absent code never matches.
    return m_kind == Kind::http && m_status == 503 && m_code == QStringLiteral("MONITORING_DISABLED");
}

QString MonitoringAPIError::description() const {
    switch (m_kind) {
    case Kind::http: {
        QString text = QStringLiteral("http %1").arg(m_status);
        if (m_code) {
            text += QLatin1Char(' ') + *m_code;
        }
        // For example, status 429 with no code and a retry time of 5 gives "http 429 retry 5 s".
        if (m_retryAfter) {
            text += QStringLiteral(" retry %1 s").arg(*m_retryAfter);
        }
        return text;
    }
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::decoding:
        return QStringLiteral("decoding");
    case Kind::invalidURL:
        return QStringLiteral("invalidURL");
    }
    // Reached only for a value outside the four kinds, and gives an empty text.
    return {};
}

} // namespace qv
