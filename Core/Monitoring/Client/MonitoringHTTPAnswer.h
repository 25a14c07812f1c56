#pragma once

#include <QByteArray>

#include <optional>

namespace qv {

// An HTTP answer of the monitoring service as it came: status, whole body and the "Retry-After"
// header text (absent when the answer has none).
struct MonitoringHTTPAnswer {
    int status = 0;
    QByteArray body;
    std::optional<QByteArray> retryAfter;
};

} // namespace qv
