/*
 * Runs one speed test at a time in three steps: it fetches a configuration document, following
 * redirects, then measures download over a ranged GET and upload over a generated multipart POST,
 * with live and final rates in megabits per second. Each step creates an exchange or connection,
 * records it as the active one, and stores a SharedCompletion that the awaiting coroutine resumes
 * on. Handlers ignore signals from anything no longer active. An idle timer and a whole-resource
 * timer abort the active transfer, and m_timedOut turns the failure that follows into a timeout. A
 * shared alive flag lets the coroutine detect after each wait that the service was destroyed.
 */
#include "Core/Diagnostics/SpeedTestService.h"

#include "Core/Async/PostedWork.h"
#include "Core/Async/StartTask.h"
#include "Core/Networking/HTTPExchange.h"
#include "Core/Networking/HTTPRedirect.h"
#include "Core/Networking/ServiceTrust.h"

#include <algorithm>
#include <cerrno>
#include <sys/random.h>

namespace qv {

namespace {

// Largest configuration document accepted; a bigger one ends its exchange as too large, which is
// reported as an invalid configuration.
constexpr qint64 configurationDocumentLimit = 1024 * 1024;

// The system's generator, retried on interruption.
bool systemRandomBytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may fill only part of the request, so the loop advances by what it got until
        // the span is full; an empty span returns true without a call.
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // A signal interrupted the call: try again. Any other error leaves the span partly
            // filled and reports failure.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// Headers of every request, as browsers send them. Bodies are measured as they travel; nothing may
// compress or inflate them on the way.
QList<HTTPExchange::Header> commonHeaders() {
    return {
        {QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")},
        {QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Mozilla/5.0")},
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")},
    };
}

} // namespace

QSslConfiguration SpeedTestService::tlsConfiguration() const {
    // Built again for each exchange and connection: the program's trust plus the extra CA
    // certificates from the settings.
    return ServiceTrust::configurationTrusting(m_settings.extraCaCertificates);
}

SpeedTestService::SpeedTestService(bool allowsCellularAccess, SpeedTestSettings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_allowsCellularAccess(allowsCellularAccess)
    , m_alive(std::make_shared<bool>(true)) {
    // Settings may bring their own random source; without one, the upload seed comes from the
    // system generator above.
    if (!m_settings.randomBytes) {
        m_settings.randomBytes = systemRandomBytes;
    }
    // m_clock is the single time base of every transfer timing; only differences of its readings
    // are used.
    m_clock.start();
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setTimerType(Qt::PreciseTimer);
    m_resourceTimer.setSingleShot(true);
    m_resourceTimer.setTimerType(Qt::PreciseTimer);
    // Both timers are single-shot and end a transfer the same way: whichever fires first aborts
    // what is active and marks the time-out.
    connect(&m_idleTimer, &QTimer::timeout, this, &SpeedTestService::transferTimedOut);
    connect(&m_resourceTimer, &QTimer::timeout, this, &SpeedTestService::transferTimedOut);
}

SpeedTestService::~SpeedTestService() {
    *m_alive = false;
    // Set before the teardown so that nothing started from here on proceeds; the alive flag
    // cleared above lets a resumed coroutine skip every member.
    m_cancelRequested = true;
    // The active transfer is disconnected and aborted before the waits are completed, so none of
    // its signals reach this object while it is destroyed.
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
    // The duration is floored at 1 ms, so a zero or negative span cannot divide by zero. Example:
    // 12,500,000 bytes in 2 s is 100,000,000 bits / 2 / 1e6 = 50 Mbps.
    return static_cast<double>(bytes) * 8.0 / std::max(0.001, seconds) / 1000000.0;
}

double SpeedTestService::elapsedSeconds() const {
    return static_cast<double>(m_clock.nsecsElapsed()) / 1e9;
}

// Each pointer is cleared before its object is disconnected and aborted, and deletion is deferred,
// because this also runs inside a handler of that same connection's signal.
void SpeedTestService::dropActiveTransfer() {
    m_idleTimer.stop();
    m_resourceTimer.stop();
    if (HTTPExchange* exchange = m_activeExchange) {
        m_activeExchange = nullptr;
        exchange->disconnect(this);
        exchange->abort();
        exchange->deleteLater();
    }
    if (SpeedTestConnection* connection = m_activeConnection) {
        m_activeConnection = nullptr;
        connection->disconnect(this);
        connection->abort();
        connection->deleteLater();
    }
    if (QIODevice* body = m_activeBody) {
        m_activeBody = nullptr;
        body->deleteLater();
    }
}

void SpeedTestService::tearDownSession() {
    dropActiveTransfer();
    // Dropping the live-rate callback means no new rate is posted after the run has ended.
    m_liveProgress = {};
}

void SpeedTestService::cancel() {
    if (!m_running) {
        return;
    }
    // Only marks the request and aborts what is active. The run then ends through the usual
    // failure paths, where the flag turns the error into cancelled. Between transfers,
    // startConfigExchange, startConnection and the checks in runBody see the flag.
    m_cancelRequested = true;
    if (HTTPExchange* exchange = m_activeExchange) {
        exchange->abort();
    }
    if (SpeedTestConnection* connection = m_activeConnection) {
        connection->abort();
    }
}

void SpeedTestService::runSpeedTest(Progress progress, PhaseComplete phaseComplete, Completion completion) {
    Callbacks callbacks{std::move(progress), std::move(phaseComplete), std::move(completion)};
    // A second run while one is going is answered as cancelled through postToLoop, and the running
    // test is left untouched.
    if (m_running) {
        postToLoop([completion = std::move(callbacks.completion)] {
            completion(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        });
        return;
    }
    m_running = true;
    m_cancelRequested = false;
    QPointer<SpeedTestService> self(this);
    // The task holds only a QPointer: if the service is gone by the time the task starts, the
    // completion is told "cancelled" and an empty task is returned.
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
    // Clears the running state and tears down the session only while the service lives. An error
    // while cancellation was requested becomes cancelled, but a successful run stays successful.
    // The completion is called in every case.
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
    // Checked before using the result: if the service died, the destructor already completed the
    // fetch as cancelled.
    if (!*alive) {
        finish(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    if (!config) {
        finish(std::nullopt, std::nullopt, config.error());
        co_return;
    }

    // Each phase is announced without a rate first; the callback may cancel, which is checked
    // right after.
    callbacks.progress(SpeedTestPhase::downloading, std::nullopt);
    if (!*alive || m_cancelRequested) {
        finish(std::nullopt, std::nullopt, SpeedTestError::cancelled());
        co_return;
    }
    // Arguments of awaited calls are named first: temporaries inside an awaited expression are not
    // reliably destroyed once by this compiler.
    const Progress progress = callbacks.progress;
    // Wraps a copy of the progress callback, so live reports are tagged with their phase and do
    // not depend on the callbacks held by this frame.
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

    // A finished download is reported at once and kept: a later upload failure still passes it to
    // the completion.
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

// Resets the time-out flag and the redirect count, stores the completion for
// configExchangeFinished to set, and waits. Only a document that decodes and names both transfer
// URLs is accepted.
QCoro::Task<std::expected<AppleSpeedTestConfig, SpeedTestError>> SpeedTestService::fetchConfig() {
    using Outcome = std::expected<QByteArray, SpeedTestError>;
    SharedCompletion<Outcome> done;
    m_timedOut = false;
    m_redirects = 0;
    m_configContinuation = done;
    // The whole fetch, redirects included, ends within its time-out, however its bytes come.
    m_resourceTimer.start(m_settings.configTimeout);
    startConfigExchange(m_settings.configURL);
    const Outcome fetched = co_await done;
    if (!fetched) {
        co_return std::unexpected(fetched.error());
    }
    auto config = AppleSpeedTestConfig::decode(*fetched);
    // A document with an empty download or upload URL is treated the same as one that does not
    // decode.
    if (!config || config->urls.largeHttpsDownloadURL.isEmpty() || config->urls.httpsUploadURL.isEmpty()) {
        co_return std::unexpected(SpeedTestError::invalidConfiguration());
    }
    co_return std::move(*config);
}

// Each hop of the fetch is a new exchange. The URL is captured, so a redirect is resolved against
// the address that produced it.
void SpeedTestService::startConfigExchange(const QUrl& url) {
    HTTPExchange::Request request{QByteArrayLiteral("GET"), url, commonHeaders(), std::nullopt};
    auto* exchange =
        new HTTPExchange(std::move(request), tlsConfiguration(), configurationDocumentLimit, this);
    m_activeExchange = exchange;
    connect(exchange, &HTTPExchange::finished, this,
            [this, exchange, url] { configExchangeFinished(exchange, url); });
    // Cancellation that arrived between hops aborts the new exchange instead of starting it.
    if (m_cancelRequested) {
        exchange->abort();
        return;
    }
    exchange->start();
}

void SpeedTestService::configExchangeFinished(HTTPExchange* exchange, const QUrl& url) {
    // A finish from an exchange that is no longer active is ignored.
    if (exchange != m_activeExchange) {
        return;
    }
    m_activeExchange = nullptr;
    exchange->disconnect(this);
    exchange->deleteLater();
    // The outcome starts as a fetch failure and is narrowed by the exchange's failure kind and the
    // answer's status.
    std::expected<QByteArray, SpeedTestError> outcome =
        std::unexpected(SpeedTestError::configurationFetchFailed());
    switch (exchange->failure()) {
    case HTTPExchange::Failure::none: {
        const HTTPAnswerReader& answer = exchange->answer();
        const int status = answer.status();
        HTTPRedirect::Request next{QByteArrayLiteral("GET"), url};
        // The redirect count is carried across hops, and a followed hop leaves the resource timer
        // running, so the time-out covers the whole chain.
        switch (HTTPRedirect::next(answer, next, m_redirects)) {
        case HTTPRedirect::Step::follow:
            startConfigExchange(next.url);
            return;
        case HTTPRedirect::Step::refused:
        case HTTPRedirect::Step::tooMany:
            // Followed within the origin only; any other redirect leaves no document.
            break;
        case HTTPRedirect::Step::answer:
            // Only a 2xx answer yields the body; for example, a 404 becomes httpFailure(404).
            if (status < 200 || status > 299) {
                outcome = std::unexpected(SpeedTestError::httpFailure(status));
            } else {
                outcome = answer.body();
            }
            break;
        }
        break;
    }
    case HTTPExchange::Failure::tooLarge:
        outcome = std::unexpected(SpeedTestError::invalidConfiguration());
        break;
    case HTTPExchange::Failure::transport:
    case HTTPExchange::Failure::aborted:
        // The timer aborts the exchange, so a failure after it fired is a timeout. Any other abort
        // came from cancel, and a transport failure stays a fetch failure.
        if (m_timedOut) {
            outcome = std::unexpected(SpeedTestError::timeout());
        } else if (exchange->failure() == HTTPExchange::Failure::aborted) {
            outcome = std::unexpected(SpeedTestError::cancelled());
        }
        break;
    }
    // The timer stops before the waiting coroutine resumes.
    m_resourceTimer.stop();
    // Taken out before it is set, so an exchange that finishes after the destructor already
    // completed the wait sets nothing.
    if (auto pending = std::exchange(m_configContinuation, std::nullopt)) {
        pending->set(std::move(outcome));
    }
}

std::optional<QUrl> SpeedTestService::transferURL(const QString& text) const {
    // Parsed strictly, so a malformed address is rejected rather than repaired.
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
SpeedTestService::measureDownload(QString urlString, std::function<void(double)> onLiveMbps) {
    // An invalid address ends the phase before any connection is made.
    const auto url = transferURL(urlString);
    if (!url) {
        co_return std::unexpected(SpeedTestError::invalidURL());
    }
    QList<SpeedTestConnection::Header> headers = commonHeaders();
    // Asks for bytes 0 through downloadCutOff, which allows 206 as well as 200. A server that
    // honours the range sends downloadCutOff + 1 bytes, one past the cut-off that answerArrived
    // checks.
    headers.append(
        {QByteArrayLiteral("Range"), QByteArrayLiteral("bytes=0-") + QByteArray::number(downloadCutOff)});
    std::function<bool(int)> accepted = [](int status) { return status == 200 || status == 206; };
    // The countable total is 0, because a download measures the bytes that actually arrived.
    SharedCompletion<TransferResult> transfer =
        beginTransfer(0, SpeedTestError::downloadFailed(), std::move(accepted), m_settings.downloadTimeout,
                      std::move(onLiveMbps));
    // Redirects are counted per transfer, starting from zero.
    m_redirects = 0;
    startConnection({QByteArrayLiteral("GET"), *url, std::move(headers)});
    const TransferResult result = co_await transfer;
    co_return result;
}

QCoro::Task<SpeedTestService::TransferResult>
SpeedTestService::measureUpload(QString urlString, std::function<void(double)> onLiveMbps) {
    const auto url = transferURL(urlString);
    if (!url) {
        co_return std::unexpected(SpeedTestError::invalidURL());
    }
    SpeedTestUploadBody::Seed seed{};
    // If the random source fails, the upload ends before anything is sent.
    if (!m_settings.randomBytes(std::as_writable_bytes(std::span(seed)))) {
        co_return std::unexpected(SpeedTestError::uploadFailed());
    }
    const QByteArray boundary = SpeedTestUploadBody::makeBoundary();
    // The body has the service as parent and is recorded as active, so dropActiveTransfer or
    // connectionFinished deletes it. Its size after opening becomes the announced length.
    auto* body = new SpeedTestUploadBody(boundary, uploadPayloadLength, seed, this);
    body->open(QIODevice::ReadOnly);
    // The connection adds Host, Content-Length and Connection.
    QList<SpeedTestConnection::Header> headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("multipart/form-data; boundary=") + boundary}};
    headers += commonHeaders();
    m_activeBody = body;
    // Any 2xx counts as success for an upload, and the countable total is the whole payload.
    std::function<bool(int)> accepted = [](int status) { return status >= 200 && status <= 299; };
    SharedCompletion<TransferResult> transfer =
        beginTransfer(uploadPayloadLength, SpeedTestError::uploadFailed(), std::move(accepted),
                      m_settings.uploadTimeout, std::move(onLiveMbps));
    startConnection({QByteArrayLiteral("POST"), *url, std::move(headers), body, body->size()});
    const TransferResult result = co_await transfer;
    co_return result;
}

SharedCompletion<SpeedTestService::TransferResult> SpeedTestService::beginTransfer(
    qint64 countableBytes, SpeedTestError failureError, std::function<bool(int)> acceptedStatusCodes,
    std::chrono::milliseconds idleTimeout, std::function<void(double)> onLiveMbps) {
    // Resets every per-transfer field and arms both timers before the connection starts. The idle
    // timer restarts on each progress report or answer byte; the resource timer bounds the whole
    // transfer, redirects included.
    SharedCompletion<TransferResult> pending;
    m_byteCount = 0;
    m_countableByteTotal = countableBytes;
    m_transferStart = elapsedSeconds();
    m_throughputEnd.reset();
    m_liveProgress = std::move(onLiveMbps);
    m_failureError = failureError;
    m_acceptedStatusCodes = std::move(acceptedStatusCodes);
    // A download is recognised by its failure error; any other transfer is handled as an upload.
    m_isDownloadTransfer = failureError == SpeedTestError::downloadFailed();
    m_timedOut = false;
    m_transferContinuation = pending;
    m_idleTimer.setInterval(idleTimeout);
    m_idleTimer.start();
    m_resourceTimer.start(m_settings.resourceTimeout);
    return pending;
}

void SpeedTestService::startConnection(SpeedTestConnection::Request request) {
    // The request is captured by value in the finished handler, so a redirect can be retried with
    // the same method and headers.
    auto* connection = new SpeedTestConnection(request, tlsConfiguration(), this);
    m_activeConnection = connection;
    connect(connection, &SpeedTestConnection::uploadProgress, this,
            [this, connection](qint64 sent, qint64 total) {
                // Progress from a connection that is no longer active is dropped.
                if (connection == m_activeConnection) {
                    bytesSent(sent, total);
                }
            });
    connect(connection, &SpeedTestConnection::answerBytesReceived, this,
            [this, connection] { answerArrived(connection); });
    connect(connection, &SpeedTestConnection::finished, this,
            [this, connection, request] { connectionFinished(connection, request); });
    // Cancellation that arrived before this point aborts the connection instead of starting it.
    if (m_cancelRequested) {
        connection->abort();
        return;
    }
    connection->start();
}

void SpeedTestService::answerArrived(SpeedTestConnection* connection) {
    if (connection != m_activeConnection) {
        return;
    }
    // Every batch of answer bytes restarts the idle timer.
    m_idleTimer.start();
    if (!m_isDownloadTransfer) {
        // The peer answers once it has the body: its answer ends the upload's time when it comes
        // before the last acknowledgement was seen. The answer itself is read and dropped.
        if (!m_throughputEnd) {
            m_throughputEnd = elapsedSeconds();
        }
        return;
    }
    // Only the body of an answer that carries the resource counts; redirects and failures do not.
    const HTTPAnswerReader& answer = connection->answer();
    // A count that has not changed is skipped, so signals without new body bytes report nothing.
    if (!answer.hasHead() || !m_acceptedStatusCodes(answer.status()) || answer.bodyBytes() == m_byteCount) {
        return;
    }
    m_byteCount = answer.bodyBytes();
    m_throughputEnd = elapsedSeconds();
    // Past the cut-off, the download is settled here without waiting for the connection to end.
    // The rate covers bytes and time up to the last body byte, and the transfer is dropped before
    // the coroutine resumes, so the next phase starts with nothing active.
    if (m_byteCount > downloadCutOff && m_transferContinuation) {
        auto pending = std::move(*m_transferContinuation);
        m_transferContinuation.reset();
        m_liveProgress = {};
        m_isDownloadTransfer = false;
        const double result = megabitsPerSecond(m_byteCount, *m_throughputEnd - m_transferStart);
        dropActiveTransfer();
        pending.set(result);
        return;
    }
    reportLiveMbps();
}

void SpeedTestService::bytesSent(qint64 sent, qint64 total) {
    m_idleTimer.start();
    // sent is the body bytes the connection reports as acknowledged. When it reaches the total,
    // the upload's time ends there, unless an answer already ended it.
    m_byteCount = sent;
    if (total > 0 && sent >= total && !m_throughputEnd) {
        m_throughputEnd = elapsedSeconds();
    }
    reportLiveMbps();
}

void SpeedTestService::transferTimedOut() {
    // Set before aborting, so the failure handlers that run from the abort report a timeout rather
    // than cancelled or a generic failure.
    m_timedOut = true;
    if (HTTPExchange* exchange = m_activeExchange) {
        exchange->abort();
    }
    if (SpeedTestConnection* connection = m_activeConnection) {
        connection->abort();
    }
}

void SpeedTestService::connectionFinished(SpeedTestConnection* connection,
                                          SpeedTestConnection::Request request) {
    if (connection != m_activeConnection) {
        return;
    }
    using Failure = SpeedTestConnection::Failure;
    const Failure failure = connection->failure();
    const auto status = connection->statusCode();
    m_activeConnection = nullptr;
    connection->disconnect(this);
    connection->deleteLater();
    // Only a download that ended cleanly may be redirected. The next hop reuses the captured
    // request with the new URL, while the transfer's counters and timers keep running.
    if (m_isDownloadTransfer && failure == Failure::none) {
        HTTPRedirect::Request next{request.method, request.url};
        switch (HTTPRedirect::next(connection->answer(), next, m_redirects)) {
        case HTTPRedirect::Step::follow:
            request.url = next.url;
            startConnection(std::move(request));
            return;
        case HTTPRedirect::Step::refused:
        case HTTPRedirect::Step::tooMany:
            // Followed within the origin only; any other redirect, or one too many, fails the download.
            finishTransfer(status, true, false);
            return;
        case HTTPRedirect::Step::answer:
            break;
        }
    }
    // The upload body is released once its connection is done.
    if (QIODevice* body = m_activeBody) {
        m_activeBody = nullptr;
        body->deleteLater();
    }
    // An abort from cancel or from the timer becomes cancelled or timeout in finishTransfer; a
    // transport failure becomes a timeout or the generic failure.
    finishTransfer(status, failure != Failure::none, failure == Failure::aborted);
}

void SpeedTestService::finishTransfer(std::optional<int> statusCode, bool transportError,
                                      bool cancelledError) {
    // Timers and live reports stop even when no coroutine waits. Without a status and without a
    // transport error, the result stays the transfer's generic error.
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
        // Without a recorded end, the rate runs up to now.
        const double end = m_throughputEnd.value_or(elapsedSeconds());
        // An upload counts its whole payload; a download, or an upload of zero length, counts the
        // bytes seen. Example: a 10,000,000-byte upload ending 1.6 s after its start gives
        // 80,000,000 / 1.6 / 1e6 = 50 Mbps.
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
    // The first 0.15 s and an empty count produce no live rate.
    if (elapsed < 0.15 || m_byteCount <= 0) {
        return;
    }
    // An upload's count is capped at its payload length. Example: 3,000,000 bytes over 0.5 s gives
    // 24,000,000 / 0.5 / 1e6 = 48 Mbps.
    const qint64 bytes = m_isDownloadTransfer || m_countableByteTotal < 1
                             ? m_byteCount
                             : std::min(m_countableByteTotal, m_byteCount);
    const double mbps = static_cast<double>(bytes) * 8.0 / elapsed / 1000000.0;
    // The callback is copied into the posted call, so clearing m_liveProgress later does not
    // cancel a report already posted.
    postToLoop([live = m_liveProgress, mbps] { live(mbps); }, this);
}

} // namespace qv
