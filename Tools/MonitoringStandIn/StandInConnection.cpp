/*
 * Parses HTTP/1.1 requests from one socket's bytes, passes each to the service and turns the
 * answer into bytes or into what the service asks be done to the connection. Bytes collect in
 * m_buffer; readAvailable keeps calling handleOne while it finishes a request and the connection
 * is neither stalled nor closing, so pipelined keep-alive requests are answered in order. Once
 * m_stalled or m_closing is set, all later input is read and dropped. Headers are capped at 64 KiB
 * and bodies at 32 MiB, framed only by Content-Length.
 */
#include "Tools/MonitoringStandIn/StandInConnection.h"

#include "Tools/MonitoringStandIn/StandInService.h"

#include <QTcpSocket>
#include <QUrl>

#include <sys/socket.h>

namespace qv::standin {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return QByteArrayLiteral("OK");
    case 201:
        return QByteArrayLiteral("Created");
    case 204:
        return QByteArrayLiteral("No Content");
    case 301:
        return QByteArrayLiteral("Moved Permanently");
    case 302:
        return QByteArrayLiteral("Found");
    case 303:
        return QByteArrayLiteral("See Other");
    case 307:
        return QByteArrayLiteral("Temporary Redirect");
    case 308:
        return QByteArrayLiteral("Permanent Redirect");
    case 400:
        return QByteArrayLiteral("Bad Request");
    case 401:
        return QByteArrayLiteral("Unauthorized");
    case 403:
        return QByteArrayLiteral("Forbidden");
    case 404:
        return QByteArrayLiteral("Not Found");
    case 405:
        return QByteArrayLiteral("Method Not Allowed");
    case 409:
        return QByteArrayLiteral("Conflict");
    case 410:
        return QByteArrayLiteral("Gone");
    case 413:
        return QByteArrayLiteral("Content Too Large");
    case 429:
        return QByteArrayLiteral("Too Many Requests");
    case 500:
        return QByteArrayLiteral("Internal Server Error");
    case 501:
        return QByteArrayLiteral("Not Implemented");
    case 503:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Status");
    }
}

} // namespace

StandInConnection::StandInConnection(QTcpSocket* socket, StandInService& service, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_service(service) {
    // Reparented so the socket is deleted with the connection, which the disconnected signal
    // schedules.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &StandInConnection::readAvailable);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Handles bytes that arrived before the readyRead connection was made.
    readAvailable();
}

void StandInConnection::readAvailable() {
    if (m_stalled || m_closing) {
        // Drained and dropped so the socket's read buffer does not grow while nothing more will be
        // answered.
        m_socket->readAll();
        return;
    }
    m_buffer.append(m_socket->readAll());
    while (!m_stalled && !m_closing && handleOne()) {
    }
}

// Handles the request at the front of the buffer when it is complete; false when more bytes are
// needed or the connection ended.
bool StandInConnection::handleOne() {
    // Until the blank line ending the headers arrives, more than 64 KiB without one is refused
    // with 431, which reasonPhrase does not list, so its status line reads "431 Status".
    const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (m_buffer.size() > kMaxHeaderBytes) {
            refuse(431);
        }
        return false;
    }
    // Splitting on '\n' and trimming each line also strips the '\r' of CRLF endings.
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Needs exactly three parts, e.g. "GET /api/v1/monitor-device/status HTTP/1.1"; a target
    // holding a space fails this.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400);
        return false;
    }
    RecordedRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    // HTTP/1.0 always closes after one answer; a keep-alive header is not looked at.
    bool closeAfter = requestLine[2] == "HTTP/1.0";
    qsizetype contentLength = 0;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one starting with a colon, refuses the request.
        if (colon <= 0) {
            refuse(400);
            return false;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        // A repeated Content-Length overwrites the earlier one.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0) {
                refuse(400);
                return false;
            }
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Chunked or other transfer codings are not decoded, so any such request is refused.
            refuse(501);
            return false;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0 &&
                   value.compare("close", Qt::CaseInsensitive) == 0) {
            closeAfter = true;
        }
    }
    if (contentLength > kMaxBodyBytes) {
        refuse(413);
        return false;
    }
    // The request waits in the buffer until its whole body has come: headers ending at offset 100
    // with Content-Length 20 need 124 bytes.
    if (m_buffer.size() < headerEnd + 4 + contentLength) {
        return false;
    }
    request.body = m_buffer.mid(headerEnd + 4, contentLength);
    // Removing only this request leaves pipelined bytes behind it for the next round of the loop.
    m_buffer.remove(0, headerEnd + 4 + contentLength);
    const QByteArray pathPart = request.target.left(
        request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    // Only the part before '?' is decoded; the query stays in target alone.
    request.path = QUrl::fromPercentEncoding(pathPart);

    const StandInAnswer answer = m_service.handle(std::move(request));
    switch (answer.action) {
    case StandInAnswer::Action::stall:
        // Nothing is written; the socket stays open until the peer goes.
        m_stalled = true;
        return false;
    case StandInAnswer::Action::close:
        m_closing = true;
        m_socket->disconnectFromHost();
        return false;
    case StandInAnswer::Action::garbage:
        m_closing = true;
        // Writes a first line an HTTP client cannot read as a status line, then closes.
        m_socket->write("HTTP/1.1 2OO Fine\r\n\r\n");
        m_socket->disconnectFromHost();
        return false;
    case StandInAnswer::Action::reset: {
        m_closing = true;
        // Lingering for no time turns the close into a reset.
        const linger noLinger{1, 0};
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                     sizeof noLinger);
        // With a zero linger time set, abort sends a reset instead of an orderly close.
        m_socket->abort();
        return false;
    }
    case StandInAnswer::Action::endless:
        m_closing = true;
        m_socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
        // Each drained write tops the queue up again, so the body goes on until the peer
        // disconnects.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &StandInConnection::writeEndlessBody);
        writeEndlessBody();
        return false;
    case StandInAnswer::Action::answer:
        write(answer.status, answer.headers, answer.body, closeAfter);
        // True lets readAvailable go on to the next buffered request.
        return !closeAfter;
    }
    return false;
}

void StandInConnection::writeEndlessBody() {
    // Keeps a little waiting in the socket, so the body comes as fast as the peer takes it.
    static const QByteArray piece(64 * 1024, ' ');
    // Tops the queue up to four 64 KiB pieces (256 KiB) and stops once the socket is no longer
    // connected.
    while (m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesToWrite() < 4 * piece.size()) {
        m_socket->write(piece);
    }
}

void StandInConnection::refuse(int status) {
    // A refusal has no body and always closes, so m_closing makes readAvailable drop whatever
    // follows.
    write(status, {}, QByteArray(), true);
}

void StandInConnection::write(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                              const QByteArray& body, bool close) {
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        answer += name + ": " + value + "\r\n";
    }
    // Content-Length goes with every status except 1xx and 204, as 0 for an empty body, so a
    // keep-alive client knows where the answer ends.
    if (status != 204 && status >= 200) {
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    if (close) {
        answer += "Connection: close\r\n";
    }
    answer += "\r\n";
    answer += body;
    m_socket->write(answer);
    if (close) {
        m_closing = true;
        // disconnectFromHost closes only after the queued answer is written.
        m_socket->disconnectFromHost();
    }
}

} // namespace qv::standin
