#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace qv::standin {

// One request as the stand-in received it. Headers keep the order and spelling of the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // the request target as sent, path and query
    QString path;      // the decoded path, e.g. /api/v1/monitor-device/status
    QString operation; // the path below the service prefix, e.g. monitor-device/status; empty elsewhere
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, compared without regard to case; nothing when absent.
    std::optional<QByteArray> header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

    // The header names in the order they arrived.
    QList<QByteArray> headerNames() const {
        QList<QByteArray> names;
        names.reserve(headers.size());
        for (const auto& header : headers) {
            names.append(header.first);
        }
        return names;
    }
};

} // namespace qv::standin
