#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

#include <optional>
#include <utility>

class QIODevice;
class QTcpSocket;
class QTimer;

namespace qv {

// One HTTP/1.1 POST of a large body on a connection of its own: TLS for "https" addresses (the
// peer's certificate and name checked against the system's trust store and the given extra
// authorities), plain TCP for "http". The body is read from its device in large pieces while the
// socket takes them, with at most about a megabyte waiting in memory; the answer's head is kept and
// its body read and dropped.
//
// Progress counts body bytes the peer has acknowledged, not bytes handed to the system: the
// kernel's send buffer and the queues of the path hold up to several megabytes, so bytes handed
// over are not yet delivered. Once the whole request is handed over, the connection watches the
// kernel's send queue until it is empty and then reports the whole body as sent.
// The speed test's upload goes this way because a body handed to the network access manager
// crosses to its worker thread in 16 KiB pieces, one thread round trip each, which caps the rate
// well below what the link carries.
//
// Lives on the thread that created it; `finished` is emitted exactly once, also on `abort()`.
class SpeedTestUploadConnection : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        none,
        transport, // no connection, TLS refused, connection lost, or an answer that is no HTTP
        aborted,   // ended by `abort()`
    };
    using Header = std::pair<QByteArray, QByteArray>;

    // `body` must be open for reading and hold `bodyLength` bytes; it is not taken over.
    // `extraCaCertificates` are trusted besides the system's store (never a way around verification).
    SpeedTestUploadConnection(QUrl url, QList<Header> headers, QIODevice* body, qint64 bodyLength,
                              QList<QSslCertificate> extraCaCertificates = {}, QObject* parent = nullptr);
    ~SpeedTestUploadConnection() override;

    void start();
    // Ends the exchange at once; `finished` follows before this returns, unless it came already.
    void abort();

    bool isFinished() const { return m_finished; }
    Failure failure() const { return m_failure; }
    // The final answer's status code, once its head has arrived.
    std::optional<int> statusCode() const { return m_statusCode; }

    // The largest answer head accepted.
    static constexpr qsizetype headLimit = 64 * 1024;

Q_SIGNALS:
    // Body bytes the peer has acknowledged so far, of `total`.
    void uploadProgress(qint64 sent, qint64 total);
    // Bytes of the answer arrived.
    void answerBytesReceived();
    void finished();

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class Chunks { more, done, broken };

    void connected();
    void pump();
    qint64 unwritten() const;
    qint64 unacknowledgedInKernel() const;
    void watchAcknowledgements();
    void reportProgress();
    void readAnswer();
    void takeAnswer();
    bool parseHead();
    Chunks consumeChunked();
    void connectionEnded();
    void finish(Failure failure);

    QUrl m_url;
    QList<Header> m_headers;
    QList<QSslCertificate> m_extraCaCertificates;
    QPointer<QIODevice> m_body;
    qint64 m_bodyLength;
    QTcpSocket* m_socket = nullptr;
    QTimer* m_ackTimer = nullptr;
    QElapsedTimer m_sendClock;
    QByteArray m_requestHead;
    QByteArray m_chunk;
    qint64 m_queued = 0;   // request bytes handed to the socket
    qint64 m_reported = 0; // body bytes reported as sent
    bool m_sending = false;
    bool m_pumping = false;
    bool m_finished = false;
    Failure m_failure = Failure::none;
    std::optional<int> m_statusCode;
    QByteArray m_answer; // the unread part of the answer
    bool m_headDone = false;
    Framing m_framing = Framing::none;
    qint64 m_answerRemaining = 0; // of the body, or of the current chunk
    bool m_inChunkData = false;
    bool m_inTrailer = false;
};

} // namespace qv
