#pragma once

#include "Core/Networking/HTTPAnswerReader.h"
#include "Core/Networking/ServiceTrust.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

class QIODevice;
class QTcpSocket;
class QTimer;

namespace qv {

class HTTPSocket;

// One HTTP/1.1 request of the speed test on a connection of its own (HTTPSocket: TLS with the given
// configuration for "https" addresses, plain TCP for "http"), and its answer; over TLS an answer
// framed by the end of the connection is whole only when the peer closed the TLS session itself.
// Both directions stream: a request body is
// read from its device in large pieces while the socket takes them, with at most about a megabyte
// waiting in memory, and the answer's body is counted and dropped as it arrives (see
// `answer().bodyBytes()`), read from the socket in large blocks.
//
// Progress of a request body counts bytes the peer has acknowledged, not bytes handed to the
// system: the kernel's send buffer and the queues of the path hold up to several megabytes, so
// bytes handed over are not yet delivered. Once the whole request is handed over, the connection
// watches the kernel's send queue until it is empty and then reports the whole body as sent.
// The speed test's transfers go this way because the network access manager moves bodies between
// its worker thread and this one in pieces of 16 KiB or so, one thread round trip each, which caps
// the rate well below what the link carries.
//
// Lives on the thread that created it; `finished` is emitted exactly once, also on `abort()`.
class SpeedTestConnection : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        none,
        transport, // no connection, TLS refused, connection lost, or an answer that is no HTTP
        aborted,   // ended by `abort()`
    };
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QUrl url;
        QList<Header> headers; // sent in this order, after "Host"
        // Read while sending, not taken over; null for a request without a body. Must be open for
        // reading and hold `bodyLength` bytes.
        QIODevice* body = nullptr;
        qint64 bodyLength = 0;
    };

    // `tls` is the program's trust unless a caller adds to it (never a way around verification).
    explicit SpeedTestConnection(Request request, QSslConfiguration tls = ServiceTrust::configuration(),
                                 QObject* parent = nullptr);
    ~SpeedTestConnection() override;

    void start();
    // Ends the exchange at once; `finished` follows before this returns, unless it came already.
    void abort();

    bool isFinished() const { return m_finished; }
    Failure failure() const { return m_failure; }
    // The final answer's status code, once its head has arrived.
    std::optional<int> statusCode() const;
    // The answer as read so far: head, framing and the count of body bytes.
    const HTTPAnswerReader& answer() const { return m_answer; }

Q_SIGNALS:
    // Body bytes the peer has acknowledged so far, of `total`.
    void uploadProgress(qint64 sent, qint64 total);
    // Bytes of the answer arrived.
    void answerBytesReceived();
    void finished();

private:
    void connected();
    void pump();
    qint64 unwritten() const;
    qint64 unacknowledgedInKernel() const;
    void watchAcknowledgements();
    void reportProgress();
    void readAnswer();
    void drainAnswer();
    void takeAnswer(QByteArrayView bytes);
    void connectionEnded();
    void finish(Failure failure);

    QUrl m_url;
    QByteArray m_method;
    QList<Header> m_headers;
    QSslConfiguration m_tls;
    QPointer<QIODevice> m_body;
    qint64 m_bodyLength;
    HTTPSocket* m_connection = nullptr;
    QTcpSocket* m_socket = nullptr; // the connection's
    QTimer* m_ackTimer = nullptr;
    QElapsedTimer m_sendClock;
    QByteArray m_requestHead;
    QByteArray m_chunk;
    QByteArray m_readBlock;
    qint64 m_queued = 0;   // request bytes handed to the socket
    qint64 m_reported = 0; // body bytes reported as sent
    bool m_sending = false;
    bool m_pumping = false;
    bool m_finished = false;
    Failure m_failure = Failure::none;
    HTTPAnswerReader m_answer = HTTPAnswerReader::counting();
};

} // namespace qv
