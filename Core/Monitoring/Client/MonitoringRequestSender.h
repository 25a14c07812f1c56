#pragma once

#include "Core/Monitoring/Client/MonitoringFailure.h"
#include "Core/Monitoring/Client/MonitoringHTTPAnswer.h"
#include "Core/Monitoring/Client/MonitoringSessionSettings.h"
#include "Core/Monitoring/Records/JsonCoding.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <optional>

namespace qv {

// One request to the monitoring service, before it is built.
struct MonitoringRequest {
    QByteArray method;                                            // "GET" or "POST"
    QString path;                                                 // e.g. "monitor-device/status"
    std::optional<std::expected<QByteArray, EncodingError>> body; // the encoded record, if any
    QString token;                                                // empty: no "Authorization"
    QList<QPair<QByteArray, QString>> extraHeaders;               // empty values are not sent
};

// Builds and sends requests, each on a connection of its own (HTTPExchange): no cache, no cookies,
// redirects followed only within the same origin (so a token never travels to another host) and
// at most 16 of them, TLS as the settings' tlsConfiguration() says, and the settings' idle and total
// time limits kept by its own timers. Every request reaches the server at most once: a connection
// that ends without an answer, or an answer that is no HTTP, fails the call and nothing is sent
// again. An answer larger than 8 MiB fails the call without being held in memory beyond that.
// Copies share the session, and a request in flight keeps it alive. Use from the thread that made it.
class MonitoringRequestSender {
public:
    explicit MonitoringRequestSender(MonitoringSessionSettings settings);

    // Sends `request` and waits for the whole answer. Fails with `invalidURL` when there is no base
    // address (nothing sent), with the encoder's error when the body could not be written (nothing
    // sent), and with `offline` when no HTTP answer arrives in time, the answer is too large or a
    // redirect chain is too long. Any other HTTP status is an answer.
    QCoro::Task<std::expected<MonitoringHTTPAnswer, MonitoringFailure>> send(MonitoringRequest request) const;

    // `base` with `component` appended to its path after one "/".
    static QUrl appendingPathComponent(QUrl base, QStringView component);

    struct Session;

private:
    std::shared_ptr<Session> m_session;
};

} // namespace qv
