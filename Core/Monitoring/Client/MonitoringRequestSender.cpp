#include "Core/Monitoring/Client/MonitoringRequestSender.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <utility>

namespace qv {

namespace {

// Answers of the service are small records; a larger one is no answer of the service.
constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Errors after which the reply holds no complete HTTP answer, even when a status arrived.
bool isTransportError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::NoError:
    // A redirect that is not followed leaves the 3xx answer as the answer.
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return false;
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return error < QNetworkReply::ContentAccessDenied;
    }
}

// A header value that would end the header line early is not sent.
bool isSafeHeaderValue(const QByteArray& value) {
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

} // namespace

struct MonitoringRequestSender::Session {
    MonitoringSessionSettings settings;
    QSslConfiguration tls;
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager;
};

namespace {

QCoro::Task<std::expected<MonitoringHTTPAnswer, MonitoringFailure>>
sendThrough(std::shared_ptr<MonitoringRequestSender::Session> session, MonitoringRequest request) {
    const MonitoringSessionSettings& settings = session->settings;
    const std::optional<QUrl> base = settings.baseURL ? settings.baseURL() : std::nullopt;
    if (!base || base->isEmpty() || !base->isValid()) {
        co_return std::unexpected(MonitoringAPIError::invalidURL());
    }
    QNetworkRequest networkRequest(MonitoringRequestSender::appendingPathComponent(*base, request.path));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setSslConfiguration(session->tls);

    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    if (const std::optional<QString> app = settings.appHeader ? settings.appHeader() : std::nullopt) {
        headers.append({QByteArrayLiteral("X-Quorvale-App"), app->toUtf8()});
    }
    if (!request.token.isEmpty()) {
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + request.token.toUtf8()});
    }
    for (const auto& [name, value] : std::as_const(request.extraHeaders)) {
        if (!value.isEmpty()) {
            headers.append({name, value.toUtf8()});
        }
    }
    for (const auto& [name, value] : std::as_const(headers)) {
        if (!isSafeHeaderValue(value)) {
            // Sending it would let the value write headers of its own; no request goes out.
            co_return std::unexpected(MonitoringAPIError::offline());
        }
        networkRequest.setRawHeader(name, value);
    }

    QByteArray body;
    if (request.body) {
        if (!*request.body) {
            co_return std::unexpected(request.body->error());
        }
        body = std::move(**request.body);
    }

    QNetworkAccessManager& manager = *session->manager;
    QNetworkReply* reply = request.method == QByteArrayView("GET")
                               ? manager.get(networkRequest)
                               : manager.sendCustomRequest(networkRequest, request.method, body);
    // Deleted through the loop: this coroutine may run inside the reply's own signal emission.
    std::unique_ptr<QNetworkReply, DeleteLater> replyGuard(reply);

    bool stopped = false;
    auto stop = [&stopped, reply] {
        stopped = true;
        reply->abort();
    };
    QTimer total;
    total.setSingleShot(true);
    total.setTimerType(Qt::PreciseTimer);
    QObject::connect(&total, &QTimer::timeout, reply, stop);
    QTimer idle;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    QObject::connect(&idle, &QTimer::timeout, reply, stop);
    auto progressed = [&idle, &settings] { idle.start(settings.idleLimit); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, progressed);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, progressed);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, stop] {
        if (reply->bytesAvailable() > kMaxAnswerBytes) {
            stop();
        }
    });
    total.start(settings.totalLimit);
    idle.start(settings.idleLimit);

    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    total.stop();
    idle.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (stopped || !status.isValid() || isTransportError(reply->error())) {
        co_return std::unexpected(MonitoringAPIError::offline());
    }
    MonitoringHTTPAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    if (reply->hasRawHeader("Retry-After")) {
        answer.retryAfter = reply->rawHeader("Retry-After");
    }
    co_return answer;
}

} // namespace

MonitoringRequestSender::MonitoringRequestSender(MonitoringSessionSettings settings)
    : m_session(std::make_shared<Session>()) {
    m_session->settings = std::move(settings);
    m_session->tls = QSslConfiguration::defaultConfiguration();
    if (!m_session->settings.extraCaCertificates.isEmpty()) {
        m_session->tls.addCaCertificates(m_session->settings.extraCaCertificates);
    }
    m_session->manager.reset(new QNetworkAccessManager);
    m_session->manager->setAutoDeleteReplies(false);
    m_session->manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

QCoro::Task<std::expected<MonitoringHTTPAnswer, MonitoringFailure>>
MonitoringRequestSender::send(MonitoringRequest request) const {
    return sendThrough(m_session, std::move(request));
}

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
