#include "Core/Diagnostics/SpeedTestService.h"

#include "Core/Async/PostedWork.h"
#include "Core/Async/StartTask.h"
#include "Core/Networking/ServiceTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>
#include <cerrno>
#include <sys/random.h>

namespace qv {

namespace {

constexpr qint64 configurationDocumentLimit = 1024 * 1024;

// The system's generator, retried on interruption.
bool systemRandomBytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Qt reports an HTTP answer outside 2xx as an error of its own; those are answers, not transport
// failures, and the status code decides about them.
bool isAnswerStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

} // namespace

QNetworkRequest SpeedTestService::freshRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = ServiceTrust::configuration();
        if (!m_settings.extraCaCertificates.isEmpty()) {
            tls.addCaCertificates(m_settings.extraCaCertificates);
        }
        request.setSslConfiguration(tls);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Bodies are measured as they travel; nothing may compress or inflate them on the way.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
    return request;
}

namespace {

std::optional<int> statusCodeOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

} // namespace

SpeedTestService::SpeedTestService(bool allowsCellularAccess, SpeedTestSettings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_allowsCellularAccess(allowsCellularAccess)
    , m_alive(std::make_shared<bool>(true)) {
    if (!m_settings.randomBytes) {
        m_settings.randomBytes = systemRandomBytes;
    }
    m_clock.start();
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    m_resourceTimer.setSingleShot(true);
    m_resourceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_idleTimer, &QTimer::timeout, this, &SpeedTestService::transferTimedOut);
    connect(&m_resourceTimer, &QTimer::timeout, this, &SpeedTestService::transferTimedOut);
    makeSession();
}

SpeedTestService::~SpeedTestService() {
    *m_alive = false;
    m_cancelRequested = true;
    tearDownSession();
    // A run waiting for its transfer learns that the service is gone and ends as cancelled.
    if (auto pending = std::exchange(m_transferContinuation, std::nullopt)) {
        pending->set(std::unexpected(SpeedTestError::cancelled()));
    }
    if (auto pending = std::exchange(m_configContinuation, std::nullopt)) {
        pending->set(std::unexpected(SpeedTestError::cancelled()));
    }
}

double SpeedTestService::megabitsPerSecond(qint64 bytes, double seconds) {
    return static_cast<double>(bytes) * 8.0 / std::max(0.001, seconds) / 1000000.0;
}

double SpeedTestService::elapsedSeconds() const {
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}

void SpeedTestService::makeSession() {
    if (m_session) {
        return;
    }
    m_session = new QNetworkAccessManager(this);
    m_session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    m_session->setAutoDeleteReplies(false);
}

void SpeedTestService::dropActiveReply() {
    m_idleTimer.stop();
    m_resourceTimer.stop();
    if (QNetworkReply* reply = m_activeReply) {
        m_activeReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (SpeedTestUploadConnection* upload = m_activeUpload) {
        m_activeUpload = nullptr;
        upload->disconnect(this);
        upload->abort();
        upload->deleteLater();
    }
    if (QIODevice* body = m_activeBody) {
        m_activeBody = nullptr;
        body->deleteLater();
    }
}

void SpeedTestService::tearDownSession() {
    dropActiveReply();
    m_liveProgress = {};
    if (QNetworkAccessManager* session = m_session) {
        m_session = nullptr;
        session->deleteLater();
    }
}

void SpeedTestService::cancel() {
    if (!m_running) {
        return;
    }
    m_cancelRequested = true;
    if (QNetworkReply* reply = m_activeReply) {
        reply->abort();
    }
    if (SpeedTestUploadConnection* upload = m_activeUpload) {
        upload->abort();
    }
}

void SpeedTestService::runSpeedTest(Progress progress, PhaseComplete phaseComplete, Completion completion) {
    Callbacks callbacks{std::move(progress), std::move(phaseComplete), std::move(completion)};
    if (m_running) {
        postToLoop([completion = std::move(callbacks.completion)] {
            completion(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        });
        return;
    }
    m_running = true;
    m_cancelRequested = false;
    makeSession();
    QPointer<SpeedTestService> self(this);
    startTask([self, callbacks = std::move(callbacks)]() mutable -> QCoro::Task<> {
        if (!self) {
            callbacks.completion(std::nullopt, std::nullopt, SpeedTestError::cancelled());
            return []() -> QCoro::Task<> { co_return; }();
        }
        return self->runBody(std::move(callbacks));
    });
}

QCoro::Task<> SpeedTestService::runBody(Callbacks callbacks) {
    // `this` may be destroyed while the run waits; `alive` says so after every wait.
    const std::shared_ptr<bool> alive = m_alive;
    const auto finish = [&](std::optional<double> download, std::optional<double> upload,
                            std::optional<SpeedTestError> error) {
        if (*alive) {
            if (m_cancelRequested && error) {
                error = SpeedTestError::cancelled();
            }
            m_running = false;
            m_cancelRequested = false;
            tearDownSession();
        }
        callbacks.completion(download, upload, error);
    };

    auto configTask = fetchConfig();
    const auto config = co_await std::move(configTask);
    if (!*alive) {
        finish(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    if (!config) {
        finish(std::nullopt, std::nullopt, config.error());
        co_return;
    }

    callbacks.progress(SpeedTestPhase::downloading, std::nullopt);
    if (!*alive || m_cancelRequested) {
        finish(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    // Arguments of awaited calls are named first: temporaries inside an awaited expression are not
    // reliably destroyed once by this compiler.
    const Progress progress = callbacks.progress;
    std::function<void(double)> liveDownload = [progress](double mbps) {
        progress(SpeedTestPhase::downloading, mbps);
    };
    auto downloadTask = measureDownload(config->urls.largeHttpsDownloadURL, std::move(liveDownload));
    const TransferResult download = co_await std::move(downloadTask);
    if (!*alive) {
        finish(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    if (!download) {
        finish(std::nullopt, std::nullopt, download.error());
        co_return;
    }

    callbacks.phaseComplete(SpeedTestPhase::downloading, *download);
    callbacks.progress(SpeedTestPhase::uploading, std::nullopt);
    if (!*alive || m_cancelRequested) {
        finish(*download, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    std::function<void(double)> liveUpload = [progress](double mbps) {
        progress(SpeedTestPhase::uploading, mbps);
    };
    auto uploadTask = measureUpload(config->urls.httpsUploadURL, std::move(liveUpload));
    const TransferResult upload = co_await std::move(uploadTask);
    if (!*alive) {
        finish(*download, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    if (!upload) {
        finish(*download, std::nullopt, upload.error());
        co_return;
    }
    callbacks.phaseComplete(SpeedTestPhase::uploading, *upload);
    finish(*download, *upload, std::nullopt);
}

QCoro::Task<std::expected<AppleSpeedTestConfig, SpeedTestError>> SpeedTestService::fetchConfig() {
    using Outcome = std::expected<QByteArray, SpeedTestError>;
    SharedCompletion<Outcome> done;
    m_timedOut = false;
    QNetworkReply* reply = m_session->get(freshRequest(m_settings.configURL));
    m_activeReply = reply;
    auto body = std::make_shared<QByteArray>();
    m_idleTimer.start(m_settings.configTimeout);
    m_configContinuation = done;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, body] {
        m_idleTimer.start(m_settings.configTimeout);
        body->append(reply->readAll());
        if (body->size() > configurationDocumentLimit) {
            dropActiveReply();
            if (auto pending = std::exchange(m_configContinuation, std::nullopt)) {
                pending->set(std::unexpected(SpeedTestError::invalidConfiguration()));
            }
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body] {
        auto taken = std::exchange(m_configContinuation, std::nullopt);
        if (!taken) {
            return;
        }
        SharedCompletion<Outcome> done = *taken;
        body->append(reply->readAll());
        m_idleTimer.stop();
        m_activeReply = nullptr;
        reply->deleteLater();
        const auto status = statusCodeOf(reply);
        const auto error = reply->error();
        if (error != QNetworkReply::NoError && !(status && isAnswerStatusError(error))) {
            done.set(std::unexpected(m_timedOut ? SpeedTestError::timeout()
                                     : error == QNetworkReply::OperationCanceledError
                                         ? SpeedTestError::cancelled()
                                         : SpeedTestError::configurationFetchFailed()));
            return;
        }
        if (!status) {
            done.set(std::unexpected(SpeedTestError::configurationFetchFailed()));
        } else if (*status < 200 || *status > 299) {
            done.set(std::unexpected(SpeedTestError::httpFailure(*status)));
        } else {
            done.set(std::move(*body));
        }
    });
    const Outcome fetched = co_await done;
    if (!fetched) {
        co_return std::unexpected(fetched.error());
    }
    auto config = AppleSpeedTestConfig::decode(*fetched);
    if (!config || config->urls.largeHttpsDownloadURL.isEmpty() || config->urls.httpsUploadURL.isEmpty()) {
        co_return std::unexpected(SpeedTestError::invalidConfiguration());
    }
    co_return std::move(*config);
}

std::optional<QUrl> SpeedTestService::transferURL(const QString& text) const {
    const QUrl url(text, QUrl::StrictMode);
    // Only addresses of the expected scheme with a host: a document must not point the transfers at
    // local files or other kinds of resources.
    if (!url.isValid() || url.scheme().compare(m_settings.transferScheme, Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<SpeedTestService::TransferResult>
SpeedTestService::measureDownload(const QString& urlString, std::function<void(double)> onLiveMbps) {
    const auto url = transferURL(urlString);
    if (!url) {
        co_return std::unexpected(SpeedTestError::invalidURL());
    }
    QNetworkRequest request = freshRequest(*url);
    request.setRawHeader(QByteArrayLiteral("Range"),
                         QByteArrayLiteral("bytes=0-") + QByteArray::number(downloadCutOff));
    std::function<bool(int)> accepted = [](int status) { return status == 200 || status == 206; };
    SharedCompletion<TransferResult> transfer =
        beginTransfer(0, SpeedTestError::downloadFailed(), std::move(accepted), m_settings.downloadTimeout,
                      std::move(onLiveMbps));
    makeSession();
    startReply(m_session->get(request));
    const TransferResult result = co_await transfer;
    co_return result;
}

QCoro::Task<SpeedTestService::TransferResult>
SpeedTestService::measureUpload(const QString& urlString, std::function<void(double)> onLiveMbps) {
    const auto url = transferURL(urlString);
    if (!url) {
        co_return std::unexpected(SpeedTestError::invalidURL());
    }
    SpeedTestUploadBody::Seed seed{};
    if (!m_settings.randomBytes(std::as_writable_bytes(std::span(seed)))) {
        co_return std::unexpected(SpeedTestError::uploadFailed());
    }
    const QByteArray boundary = SpeedTestUploadBody::makeBoundary();
    auto* body = new SpeedTestUploadBody(boundary, uploadPayloadLength, seed, this);
    body->open(QIODevice::ReadOnly);
    // Headers as the manager sends them for the download; the connection adds Host, Content-Length
    // and Connection.
    QList<SpeedTestUploadConnection::Header> headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("multipart/form-data; boundary=") + boundary},
        {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")},
        {QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Mozilla/5.0")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")},
    };
    auto* upload = new SpeedTestUploadConnection(*url, std::move(headers), body, body->size(),
                                                 m_settings.extraCaCertificates, this);
    std::function<bool(int)> accepted = [](int status) { return status >= 200 && status <= 299; };
    SharedCompletion<TransferResult> transfer =
        beginTransfer(uploadPayloadLength, SpeedTestError::uploadFailed(), std::move(accepted),
                      m_settings.uploadTimeout, std::move(onLiveMbps));
    startUpload(upload, body);
    const TransferResult result = co_await transfer;
    co_return result;
}

SharedCompletion<SpeedTestService::TransferResult> SpeedTestService::beginTransfer(
    qint64 countableBytes, SpeedTestError failureError, std::function<bool(int)> acceptedStatusCodes,
    std::chrono::milliseconds idleTimeout, std::function<void(double)> onLiveMbps) {
    SharedCompletion<TransferResult> pending;
    m_byteCount = 0;
    m_countableByteTotal = countableBytes;
    m_transferStart = elapsedSeconds();
    m_throughputEnd.reset();
    m_liveProgress = std::move(onLiveMbps);
    m_failureError = failureError;
    m_acceptedStatusCodes = std::move(acceptedStatusCodes);
    m_isDownloadTransfer = failureError == SpeedTestError::downloadFailed();
    m_timedOut = false;
    m_transferContinuation = pending;
    m_idleTimer.setInterval(idleTimeout);
    m_idleTimer.start();
    m_resourceTimer.start(m_settings.resourceTimeout);
    return pending;
}

void SpeedTestService::startReply(QNetworkReply* reply) {
    m_activeReply = reply;
    // Keep only a small window of the body in memory: it is counted and dropped as it arrives.
    reply->setReadBufferSize(512 * 1024);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { bytesReceived(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { transferFinished(reply); });
    if (m_cancelRequested) {
        reply->abort();
    }
}

void SpeedTestService::startUpload(SpeedTestUploadConnection* upload, QIODevice* body) {
    m_activeUpload = upload;
    m_activeBody = body;
    connect(upload, &SpeedTestUploadConnection::uploadProgress, this,
            [this, upload](qint64 sent, qint64 total) {
                if (upload == m_activeUpload) {
                    bytesSent(sent, total);
                }
            });
    connect(upload, &SpeedTestUploadConnection::answerBytesReceived, this, [this, upload] {
        if (upload == m_activeUpload) {
            m_idleTimer.start();
            // The peer answers once it has the body: its answer ends the upload's time when it comes
            // before the last acknowledgement was seen.
            if (!m_throughputEnd) {
                m_throughputEnd = elapsedSeconds();
            }
        }
    });
    connect(upload, &SpeedTestUploadConnection::finished, this, [this, upload] { uploadFinished(upload); });
    if (m_cancelRequested) {
        upload->abort();
        return;
    }
    upload->start();
}

void SpeedTestService::bytesReceived(QNetworkReply* reply) {
    if (!reply->isOpen()) {
        return;
    }
    char buffer[64 * 1024];
    qint64 chunk = 0;
    for (;;) {
        const qint64 got = reply->read(buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        chunk += got;
    }
    if (chunk == 0 || reply != m_activeReply) {
        return;
    }
    m_idleTimer.start();
    // The upload's answer is read and dropped; its result is timed to the end of the body.
    if (!m_isDownloadTransfer) {
        return;
    }
    m_byteCount += chunk;
    m_throughputEnd = elapsedSeconds();
    if (m_byteCount > downloadCutOff && m_transferContinuation) {
        auto pending = std::move(*m_transferContinuation);
        m_transferContinuation.reset();
        m_liveProgress = {};
        m_isDownloadTransfer = false;
        const double result = megabitsPerSecond(m_byteCount, *m_throughputEnd - m_transferStart);
        dropActiveReply();
        pending.set(result);
        return;
    }
    reportLiveMbps();
}

void SpeedTestService::bytesSent(qint64 sent, qint64 total) {
    m_idleTimer.start();
    m_byteCount = sent;
    if (total > 0 && sent >= total && !m_throughputEnd) {
        m_throughputEnd = elapsedSeconds();
    }
    reportLiveMbps();
}

void SpeedTestService::transferTimedOut() {
    m_timedOut = true;
    if (QNetworkReply* reply = m_activeReply) {
        reply->abort();
    }
    if (SpeedTestUploadConnection* upload = m_activeUpload) {
        upload->abort();
    }
}

void SpeedTestService::transferFinished(QNetworkReply* reply) {
    if (reply->isOpen() && reply->bytesAvailable() > 0) {
        bytesReceived(reply);
    }
    if (reply != m_activeReply) {
        return;
    }
    const auto status = statusCodeOf(reply);
    const auto error = reply->error();
    bool transportError = error != QNetworkReply::NoError && !(status && isAnswerStatusError(error));
    // A connection closed before the announced length arrived can end a reply without an error;
    // such a body was cut short, and the download failed.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_isDownloadTransfer && !transportError && status && m_acceptedStatusCodes(*status) &&
        announced.isValid() && m_byteCount < announced.toLongLong()) {
        transportError = true;
    }
    m_activeReply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    if (QIODevice* body = m_activeBody) {
        m_activeBody = nullptr;
        body->deleteLater();
    }
    finishTransfer(status, transportError, error == QNetworkReply::OperationCanceledError);
}

void SpeedTestService::uploadFinished(SpeedTestUploadConnection* upload) {
    if (upload != m_activeUpload) {
        return;
    }
    using Failure = SpeedTestUploadConnection::Failure;
    const Failure failure = upload->failure();
    const auto status = upload->statusCode();
    m_activeUpload = nullptr;
    upload->disconnect(this);
    upload->deleteLater();
    if (QIODevice* body = m_activeBody) {
        m_activeBody = nullptr;
        body->deleteLater();
    }
    finishTransfer(status, failure != Failure::none, failure == Failure::aborted);
}

void SpeedTestService::finishTransfer(std::optional<int> statusCode, bool transportError,
                                      bool cancelledError) {
    m_idleTimer.stop();
    m_resourceTimer.stop();
    m_liveProgress = {};
    if (!m_transferContinuation) {
        return;
    }
    auto pending = std::move(*m_transferContinuation);
    m_transferContinuation.reset();
    TransferResult result = std::unexpected(m_failureError);
    if (transportError) {
        if (m_timedOut) {
            result = std::unexpected(SpeedTestError::timeout());
        } else if (cancelledError) {
            result = std::unexpected(SpeedTestError::cancelled());
        }
    } else if (statusCode && m_acceptedStatusCodes(*statusCode)) {
        const double end = m_throughputEnd.value_or(elapsedSeconds());
        const qint64 bytes =
            m_isDownloadTransfer || m_countableByteTotal < 1 ? m_byteCount : m_countableByteTotal;
        result = megabitsPerSecond(bytes, end - m_transferStart);
    } else if (statusCode) {
        result = std::unexpected(SpeedTestError::httpFailure(*statusCode));
    }
    pending.set(std::move(result));
}

void SpeedTestService::reportLiveMbps() {
    if (!m_liveProgress) {
        return;
    }
    const double end = m_throughputEnd.value_or(elapsedSeconds());
    const double elapsed = end - m_transferStart;
    if (elapsed < 0.15 || m_byteCount <= 0) {
        return;
    }
    const qint64 bytes = m_isDownloadTransfer || m_countableByteTotal < 1
                             ? m_byteCount
                             : std::min(m_countableByteTotal, m_byteCount);
    const double mbps = static_cast<double>(bytes) * 8.0 / elapsed / 1000000.0;
    postToLoop([live = m_liveProgress, mbps] { live(mbps); }, this);
}

} // namespace qv
