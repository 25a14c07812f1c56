#pragma once

#include "Core/Networking/HTTPAnswerReader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

namespace qv {

class HTTPSocket;

// One HTTP/1.1 request on a connection of its own (HTTPSocket: TLS with the given configuration for
// "https" addresses, plain TCP for "http"), and its answer. The request goes out exactly once: a
// connection that ends without a whole answer, or an answer that is no HTTP, fails the exchange and
// nothing is sent again; over TLS an answer framed by the end of the connection is whole only when
// the peer closed the TLS session itself. The answer is read on this thread only as fast as it is
// taken, so an answer larger than `answerLimit` fails without more than that limit, plus a socket
// buffer, held in memory.
//
// Lives on the thread that created it; `finished` is emitted exactly once, also on `abort()`.
class HTTPExchange : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;
    // The head of a request to `url` that closes its connection after the answer: the request line,
    // "Host", `headers` in order, "Content-Length" when a body of that length follows, and
    // "Connection: close".
    static QByteArray requestHead(const QByteArray& method, const QUrl& url, const QList<Header>& headers,
                                  std::optional<qint64> contentLength);

    struct Request {
        QByteArray method;
        QUrl url;
        QList<Header> headers; // sent in this order, after "Host"
        std::optional<QByteArray> body;
    };
    enum class Failure {
        none,
        transport, // no connection, TLS refused, connection lost, or an answer that is no HTTP
        tooLarge,  // the answer's head or body is larger than allowed
        aborted,   // ended by `abort()`
    };

    HTTPExchange(Request request, QSslConfiguration tls, qint64 answerLimit, QObject* parent = nullptr);
    ~HTTPExchange() override;

    void start();
    // Ends the exchange at once; `finished` follows before this returns, unless it came already.
    void abort();

    bool isFinished() const { return m_finished; }
    Failure failure() const { return m_failure; }
    // The whole answer, once finished without failure.
    const HTTPAnswerReader& answer() const { return m_answer; }

Q_SIGNALS:
    // Bytes of the request went out or bytes of the answer came in.
    void progressed();
    void finished();

private:
    void connected();
    void readAnswer();
    void connectionEnded();
    void judge(HTTPAnswerReader::State state);
    void finish(Failure failure);

    Request m_request;
    QSslConfiguration m_tls;
    HTTPSocket* m_connection = nullptr;
    HTTPAnswerReader m_answer;
    bool m_finished = false;
    Failure m_failure = Failure::none;
};

} // namespace qv
