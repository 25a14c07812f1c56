/*
 * Sends one request to the monitoring service and returns its answer. `Session` holds the settings
 * and a TLS configuration made at the first request, and every call's coroutine holds a strong
 * reference to it. `sendThrough` checks the base address, builds and checks the headers, and
 * unwraps the body. It then runs one HTTPExchange after another under a total timer and an idle
 * timer. It loops while HTTPRedirect says to follow, and turns the final answer into a
 * MonitoringHTTPAnswer. Timeouts, transport failures and overlong redirect chains all become
 * `offline`, and no request is sent again.
 */
#include "Core/Monitoring/Client/MonitoringRequestSender.h"

#include "Core/Networking/HTTPExchange.h"
#include "Core/Networking/HTTPRedirect.h"

#include <QTimer>

#include <QCoro/QCoroSignal>

#include <utility>

namespace qv {

namespace {

// Answers of the service are small records; a larger one is no answer of the service.
constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;
// Cut off from every receiver, so that nothing it still emits reaches an ended call, and deleted
// through the loop, since the call may end inside one of its own signal emissions.
struct DeleteLater {
    // Disconnecting first means a late timeout or progress signal can no longer reach a lambda
    // whose captured locals ended with the coroutine frame.
    void operator()(QObject* object) const {
        QObject::disconnect(object, nullptr, nullptr, nullptr);
        object->deleteLater();
    }
};

// A header value that would end the header line early is not sent.
bool isSafeHeaderValue(const QByteArray& value) {
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

} // namespace

// Shared by every copy of the sender and by each running `sendThrough`, so settings and TLS
// outlive the sender while calls are in flight.
struct MonitoringRequestSender::Session {
    MonitoringSessionSettings settings;
    std::optional<QSslConfiguration> tls; // made at the first request
};

namespace {

// The session and the request are taken by value, so the coroutine frame owns both for as long as
// it runs.
QCoro::Task<std::expected<MonitoringHTTPAnswer, MonitoringFailure>>
sendThrough(std::shared_ptr<MonitoringRequestSender::Session> session, MonitoringRequest request) {
    const MonitoringSessionSettings& settings = session->settings;
    // The base address is asked for again on each request; an unset function counts as no address.
    const std::optional<QUrl> base = settings.baseURL ? settings.baseURL() : std::nullopt;
    if (!base || base->isEmpty() || !base->isValid()) {
        co_return std::unexpected(MonitoringAPIError::invalidURL());
    }
    HTTPExchange::Request exchangeRequest;
    exchangeRequest.method = request.method;
    exchangeRequest.url = MonitoringRequestSender::appendingPathComponent(*base, request.path);

    QList<HTTPExchange::Header> headers;
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    if (const std::optional<QString> app = settings.appHeader ? settings.appHeader() : std::nullopt) {
        headers.append({QByteArrayLiteral("X-Quorvale-App"), app->toUtf8()});
    }
    if (!request.token.isEmpty()) {
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + request.token.toUtf8()});
    }
    // Extra headers come after the fixed ones, so a name given here is sent in addition to, not
    // instead of, a fixed header.
    for (const auto& [name, value] : std::as_const(request.extraHeaders)) {
        if (!value.isEmpty()) {
            headers.append({name, value.toUtf8()});
        }
    }
    // The check covers every header, including the app header and the token, before any timer or
    // connection is made.
    for (const auto& [name, value] : std::as_const(headers)) {
        if (!isSafeHeaderValue(value)) {
            // Sending it would let the value write headers of its own; no request goes out.
            co_return std::unexpected(MonitoringAPIError::offline());
        }
    }
    exchangeRequest.headers = std::move(headers);

    // The outer optional says whether there is a body at all; the inner expected holds either the
    // encoded bytes or the encoder's error, which is returned with nothing sent.
    if (request.body) {
        if (!*request.body) {
            co_return std::unexpected(request.body->error());
        }
        exchangeRequest.body = std::move(**request.body);
    } else if (request.method != QByteArrayView("GET")) {
        exchangeRequest.body = QByteArray();
    }

    // Both timers and the exchange are deleted through DeleteLater when the frame ends, on every
    // return path.
    std::unique_ptr<QTimer, DeleteLater> total(new QTimer);
    std::unique_ptr<QTimer, DeleteLater> idle(new QTimer);
    std::unique_ptr<HTTPExchange, DeleteLater> exchange;
    bool stopped = false;
    auto stop = [&stopped, &exchange] {
        stopped = true;
        if (exchange) {
            exchange->abort();
        }
    };
    for (QTimer* timer : {total.get(), idle.get()}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // The timer is the connection's context object, so the connection ends when the timer is
        // deleted.
        QObject::connect(timer, &QTimer::timeout, timer, stop);
    }
    // The total timer runs once across all redirects; the idle timer is restarted for each
    // exchange and on every `progressed` signal.
    total->start(settings.totalLimit);

    for (int redirects = 0;;) {
        // Built only once per session and reused by redirects and later requests.
        if (!session->tls) {
            session->tls = settings.tlsConfiguration();
        }
        // Resetting hands the previous exchange to DeleteLater before its replacement starts.
        exchange.reset(new HTTPExchange(exchangeRequest, *session->tls, kMaxAnswerBytes));
        QObject::connect(exchange.get(), &HTTPExchange::progressed, idle.get(),
                         [timer = idle.get(), &settings] { timer->start(settings.idleLimit); });
        idle->start(settings.idleLimit);
        exchange->start();
        // The result is awaited only when `start()` did not already finish, because a `finished`
        // signal emitted inside `start()` would otherwise be waited for in vain.
        if (!exchange->isFinished()) {
            co_await qCoro(exchange.get(), &HTTPExchange::finished);
        }
        // A timeout sets `stopped` and aborts the exchange; either that or any transport failure
        // ends the call as `offline`.
        if (stopped || exchange->failure() != HTTPExchange::Failure::none) {
            co_return std::unexpected(MonitoringAPIError::offline());
        }
        const HTTPAnswerReader& answer = exchange->answer();
        // A redirect elsewhere is no answer of the service; it is taken as it stands.
        HTTPRedirect::Request next{exchangeRequest.method, exchangeRequest.url,
                                   exchangeRequest.body.has_value()};
        // `follow` repeats the loop under the same total timer; `answer` and `refused` both fall
        // through and return the received status and body as they are.
        switch (HTTPRedirect::next(answer, next, redirects)) {
        case HTTPRedirect::Step::follow:
            exchangeRequest.method = next.method;
            exchangeRequest.url = next.url;
            if (!next.hasBody) {
                exchangeRequest.body.reset();
            }
            continue;
        case HTTPRedirect::Step::tooMany:
            co_return std::unexpected(MonitoringAPIError::offline());
        case HTTPRedirect::Step::answer:
        case HTTPRedirect::Step::refused:
            break;
        }
        // Retry-After is passed on as the raw header value, unparsed.
        MonitoringHTTPAnswer result;
        result.status = answer.status();
        result.body = answer.body();
        result.retryAfter = answer.header("Retry-After");
        co_return result;
    }
}

} // namespace

// The TLS configuration is left unset here, so a TLS setup that fails shows at the first send, not
// at construction.
MonitoringRequestSender::MonitoringRequestSender(MonitoringSessionSettings settings)
    : m_session(std::make_shared<Session>()) {
    m_session->settings = std::move(settings);
}

QCoro::Task<std::expected<MonitoringHTTPAnswer, MonitoringFailure>>
MonitoringRequestSender::send(MonitoringRequest request) const {
    return sendThrough(m_session, std::move(request));
}

// Exactly one "/" is ensured before the component. Example: a path of /api/v1 gives
// /api/v1/status, and a path of / gives /status.
QUrl MonitoringRequestSender::appendingPathComponent(QUrl base, QStringView component) {
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    path += component;
    base.setPath(path);
    return base;
}

} // namespace qv
