#include "Core/Networking/HTTPExchange.h"

#include "Core/Networking/HTTPSocket.h"

#include <QTcpSocket>

namespace qv {

namespace {

// What a socket holds of the answer before it is taken; the system holds the rest until then.
constexpr qint64 socketReadBuffer = 64 * 1024;

} // namespace

HTTPExchange::HTTPExchange(Request request, QSslConfiguration tls, qint64 answerLimit, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_tls(std::move(tls))
    , m_answer(answerLimit) {
}

HTTPExchange::~HTTPExchange() {
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->abort();
    }
}

void HTTPExchange::start() {
    if (m_connection || m_finished) {
        return;
    }
    m_connection = new HTTPSocket(m_request.url, m_tls, {.readBuffer = socketReadBuffer}, this);
    connect(m_connection, &HTTPSocket::ready, this, &HTTPExchange::connected);
    connect(m_connection, &HTTPSocket::sent, this, &HTTPExchange::progressed);
    connect(m_connection, &HTTPSocket::readable, this, &HTTPExchange::readAnswer);
    connect(m_connection, &HTTPSocket::ended, this, &HTTPExchange::connectionEnded);
    if (!m_connection->open()) {
        finish(Failure::transport);
    }
}

void HTTPExchange::abort() {
    finish(Failure::aborted);
}

QByteArray HTTPExchange::requestHead(const QByteArray& method, const QUrl& url, const QList<Header>& headers,
                                     std::optional<qint64> contentLength) {
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':')) {
        host = u'[' + host + u']';
    }
    if (url.port() != -1) {
        host += u':' + QString::number(url.port());
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    if (contentLength) {
        head += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
    }
    // One exchange per connection: nothing is ever sent again on a connection the server may have
    // given up on.
    head += "Connection: close\r\n\r\n";
    return head;
}

void HTTPExchange::connected() {
    if (m_finished) {
        return;
    }
    Q_EMIT progressed();
    const QByteArray head =
        requestHead(m_request.method, m_request.url, m_request.headers,
                    m_request.body ? std::optional<qint64>(m_request.body->size()) : std::nullopt);
    QTcpSocket* socket = m_connection->socket();
    if (socket->write(head) < 0 || (m_request.body && socket->write(*m_request.body) < 0)) {
        connectionEnded();
    }
}

void HTTPExchange::readAnswer() {
    if (m_finished) {
        return;
    }
    Q_EMIT progressed();
    // Only what the socket holds is taken; with a busy thread the rest waits in the system. The
    // socket is read until it has nothing: a socket whose buffer was full looks for more bytes
    // again only after a read that finds its buffer empty.
    while (!m_finished && m_connection) {
        const QByteArray arrived = m_connection->socket()->read(socketReadBuffer);
        if (arrived.isEmpty()) {
            break;
        }
        judge(m_answer.feed(arrived));
    }
}

void HTTPExchange::connectionEnded() {
    if (m_finished) {
        return;
    }
    // What arrived before the end still counts: it may hold the whole answer.
    readAnswer();
    if (!m_finished) {
        judge(m_answer.connectionEnded(m_connection->endIsThePeers()));
    }
}

void HTTPExchange::judge(HTTPAnswerReader::State state) {
    switch (state) {
    case HTTPAnswerReader::State::reading:
        return;
    case HTTPAnswerReader::State::complete:
        finish(Failure::none);
        return;
    case HTTPAnswerReader::State::failed:
        finish(m_answer.failure() == HTTPAnswerReader::Failure::tooLarge ? Failure::tooLarge
                                                                         : Failure::transport);
        return;
    }
}

void HTTPExchange::finish(Failure failure) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_failure = failure;
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->abort();
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    Q_EMIT finished();
}

} // namespace qv
