#pragma once

#include "Core/Async/SharedCompletion.h"
#include "Core/Diagnostics/AppleSpeedTestConfig.h"
#include "Core/Diagnostics/SpeedTestConnection.h"
#include "Core/Diagnostics/SpeedTestError.h"
#include "Core/Diagnostics/SpeedTestUploadBody.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class HTTPExchange;

enum class SpeedTestPhase { idle, downloading, uploading };

// What the service needs from its surroundings; the defaults are the program's. Only tests and
// benchmarks change `transferScheme` (to plain "http" against a local stand-in service).
struct SpeedTestSettings {
    // The network-quality service's configuration document.
    QUrl configURL = QUrl(QStringLiteral("https://mensura.cdn-apple.com/api/v1/gm/config"));
    // The only scheme a transfer address from the document may use.
    QString transferScheme = QStringLiteral("https");
    // Longest the configuration fetch takes, from its start to its end, redirects included.
    std::chrono::milliseconds configTimeout{20000};
    // Longest silence of a transfer before it times out, and longest run of one transfer.
    std::chrono::milliseconds downloadTimeout{90000};
    std::chrono::milliseconds uploadTimeout{120000};
    std::chrono::milliseconds resourceTimeout{180000};
    // Random bytes of the upload; the system's generator when empty.
    RandomByteSource randomBytes;
    // Certificate authorities trusted besides the system's store (a local stand-in service's own).
    // Never a way around verification: a peer that fails it fails the transfer.
    QList<QSslCertificate> extraCaCertificates;
};

// Measures download and upload throughput against the network-quality service: fetches its
// configuration document, downloads up to 25 MiB from its large download address (stopping as soon
// as more than that arrived), uploads 4 MiB of random bytes as a multipart form, and reports both in
// megabits per second. Every request goes over a connection of its own on this thread: the small
// configuration document through `HTTPExchange`, which holds the whole answer, and the download and
// the upload through `SpeedTestConnection`, which streams both ways: received bytes are read in
// large blocks, counted and dropped, and the upload body is produced while it is sent and handed to
// the system in large pieces. Redirects of the configuration and the download are followed within
// their origin only, at most `HTTPRedirect::limit` of them; any other redirect fails the request.
// The configuration fetch ends within its time-out counted from its start, however its bytes come;
// each transfer within its idle limit and its whole-run limit, so a run never waits past them.
// The upload's time ends when the peer has acknowledged the whole body or has answered, whichever
// comes first, and its live values follow the acknowledged bytes: bytes the kernel merely accepted
// may still wait in its send buffer and the queues of the path. Lives on the main thread; all
// callbacks run there.
// One run at a time: a run asked for while another goes on ends at once as cancelled.
class SpeedTestService : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(SpeedTestPhase, std::optional<double>)>;
    using PhaseComplete = std::function<void(SpeedTestPhase, double)>;
    using Completion = std::function<void(std::optional<double> download, std::optional<double> upload,
                                          std::optional<SpeedTestError>)>;

    static constexpr qint64 downloadCutOff = 26214399;
    static constexpr qint64 uploadPayloadLength = 4194304;

    // `allowsCellularAccess` is kept for the callers' sake: the system offers no per-request way to
    // keep a transfer off a cellular link, so the callers only run a test on Wi-Fi.
    explicit SpeedTestService(bool allowsCellularAccess, SpeedTestSettings settings = {},
                              QObject* parent = nullptr);
    ~SpeedTestService() override;

    // Starts a run and returns at once. `progress` gets the start of each phase (no value) and live
    // values; `phaseComplete` each phase's final value; `completion` is called exactly once per run,
    // as the last call, also when the service is destroyed during the run (then as cancelled).
    void runSpeedTest(Progress progress, PhaseComplete phaseComplete, Completion completion);

    // Ends the run in progress; its completion reports `cancelled`.
    void cancel();

    bool allowsCellularAccess() const { return m_allowsCellularAccess; }
    bool isRunning() const { return m_running; }

    // Megabits per second for `bytes` moved in `seconds` (never less than a millisecond).
    static double megabitsPerSecond(qint64 bytes, double seconds);

private:
    using TransferResult = std::expected<double, SpeedTestError>;

    struct Callbacks {
        Progress progress;
        PhaseComplete phaseComplete;
        Completion completion;
    };

    QCoro::Task<> runBody(Callbacks callbacks);
    QCoro::Task<std::expected<AppleSpeedTestConfig, SpeedTestError>> fetchConfig();
    QCoro::Task<TransferResult> measureDownload(QString urlString, std::function<void(double)> onLiveMbps);
    QCoro::Task<TransferResult> measureUpload(QString urlString, std::function<void(double)> onLiveMbps);
    // Sets up the state of one transfer and starts its time limits; the caller then starts the
    // transfer itself. The result arrives through the returned completion, exactly once.
    SharedCompletion<TransferResult> beginTransfer(qint64 countableBytes, SpeedTestError failureError,
                                                   std::function<bool(int)> acceptedStatusCodes,
                                                   std::chrono::milliseconds idleTimeout,
                                                   std::function<void(double)> onLiveMbps);
    void startConfigExchange(const QUrl& url);
    void configExchangeFinished(HTTPExchange* exchange, const QUrl& url);
    void startConnection(SpeedTestConnection::Request request);
    void answerArrived(SpeedTestConnection* connection);
    void connectionFinished(SpeedTestConnection* connection, SpeedTestConnection::Request request);
    std::optional<QUrl> transferURL(const QString& text) const;
    QSslConfiguration tlsConfiguration() const;

    void bytesSent(qint64 sent, qint64 total);
    void finishTransfer(std::optional<int> statusCode, bool transportError, bool cancelledError);
    void reportLiveMbps();
    void transferTimedOut();
    double elapsedSeconds() const;

    void tearDownSession();
    void dropActiveTransfer();

    SpeedTestSettings m_settings;
    const bool m_allowsCellularAccess;
    QPointer<HTTPExchange> m_activeExchange;
    QPointer<SpeedTestConnection> m_activeConnection;
    QPointer<QIODevice> m_activeBody;
    int m_redirects = 0; // followed for the request in progress
    QElapsedTimer m_clock;
    qint64 m_byteCount = 0;
    qint64 m_countableByteTotal = 0;
    double m_transferStart = 0;
    std::optional<double> m_throughputEnd;
    std::function<void(double)> m_liveProgress;
    std::optional<SharedCompletion<TransferResult>> m_transferContinuation;
    SpeedTestError m_failureError = SpeedTestError::downloadFailed();
    std::function<bool(int)> m_acceptedStatusCodes;
    bool m_isDownloadTransfer = false;
    bool m_timedOut = false;
    bool m_running = false;
    bool m_cancelRequested = false;
    std::optional<SharedCompletion<std::expected<QByteArray, SpeedTestError>>> m_configContinuation;
    QTimer m_idleTimer;
    QTimer m_resourceTimer;
    std::shared_ptr<bool> m_alive;
};

} // namespace qv
