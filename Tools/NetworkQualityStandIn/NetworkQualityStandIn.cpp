/*
 * Serves a scripted HTTP or HTTPS endpoint on which network-quality measurements can run: a config
 * document, a large download and a multipart upload. Each of the three can be set through Faults
 * to misbehave in a chosen way. NetworkQualityStandIn owns the listening server, the repeated
 * random block and the shared Faults and Observed records, which are guarded by m_mutex so another
 * thread can change faults and read counters while connections run. Each accepted socket gets a
 * Connection that parses requests in order, answers them, and streams download bytes only as fast
 * as the socket drains. NetworkQualityStandInThread runs all of this on its own thread: start
 * creates the server and listens there, and the destructor deletes the server on that thread
 * before stopping it.
 */
#include "Tools/NetworkQualityStandIn/NetworkQualityStandIn.h"

#include "Tools/MonitoringStandIn/StandInCertificate.h"

#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <condition_variable>

namespace qv::standin {

namespace {

// A request head with no blank line within more than this many buffered bytes aborts the
// connection.
constexpr qint64 headLimit = 16 * 1024;
// pump stops writing while this much is still unwritten, plain and encrypted bytes together, so a
// large answer is never buffered whole.
constexpr qint64 sendWindow = 1024 * 1024;
// The Content-Length announced by the truncated and stall-after-bytes downloads, both of which
// then send less than this.
constexpr qint64 rangeCut = 26214400;

// Any status not listed here gets the 500 line.
QByteArray statusLine(int status) {
    switch (status) {
    case 200:
        return QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    case 201:
        return QByteArrayLiteral("HTTP/1.1 201 Created\r\n");
    case 206:
        return QByteArrayLiteral("HTTP/1.1 206 Partial Content\r\n");
    case 302:
        return QByteArrayLiteral("HTTP/1.1 302 Found\r\n");
    case 404:
        return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n");
    case 413:
        return QByteArrayLiteral("HTTP/1.1 413 Content Too Large\r\n");
    default:
        return QByteArrayLiteral("HTTP/1.1 500 Internal Server Error\r\n");
    }
}

} // namespace

// One client connection: reads requests one after the other and streams the answers.
class Connection : public QObject {
public:
    // Parented to the socket, so the Connection is deleted together with the socket when the
    // socket's deleteLater runs after a disconnect.
    Connection(QTcpSocket* socket, NetworkQualityStandIn* server)
        : QObject(socket)
        , m_socket(socket)
        , m_server(server) {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readInput);
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        // Over TLS the window drains as encrypted bytes go out to the system.
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            connect(secure, &QSslSocket::encryptedBytesWritten, this, &Connection::pump);
        }
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    // head waits for a request head, body reads an upload body, and sending streams a download.
    // stalled stops parsing for good: it is used for the stall faults and while closing.
    enum class State { head, body, sending, stalled };

    // Input is appended in every state, but process consumes it only in head or body. Pipelined
    // requests therefore wait in the buffer until the current answer is finished.
    void readInput() {
        m_buffer += m_socket->readAll();
        process();
    }

    void process() {
        for (;;) {
            if (m_state == State::head) {
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    // Aborts only once more than headLimit bytes are buffered without a
                    // terminator, for example 16385 bytes with no blank line.
                    if (m_buffer.size() > headLimit) {
                        m_socket->abort();
                    }
                    return;
                }
                const QByteArray head = m_buffer.left(end);
                m_buffer.remove(0, end + 4);
                startRequest(head);
            } else if (m_state == State::body) {
                // Takes no more than the body still needs, so bytes of a following request stay in
                // the buffer.
                const qint64 take = std::min<qint64>(m_bodyRemaining, m_buffer.size());
                consumeBody(QByteArrayView(m_buffer).first(take));
                m_buffer.remove(0, take);
                m_bodyRemaining -= take;
                if (m_bodyRemaining > 0) {
                    return;
                }
                answerUpload();
            } else {
                return;
            }
        }
    }

    // Names were lowercased during parsing, so the lookup ignores case. The first of any repeated
    // headers wins, and an absent header gives an empty array.
    QByteArray header(const char* name) const {
        const QByteArray wanted = QByteArray(name).toLower();
        for (const auto& [key, value] : m_headers) {
            if (key == wanted) {
                return value;
            }
        }
        return {};
    }

    void startRequest(const QByteArray& head) {
        // Splitting on '\n' leaves a '\r' at the end of each line, which trimmed() removes.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        m_method = requestLine.value(0);
        m_path = requestLine.value(1);
        m_headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // colon > 0 skips lines that have no name before a colon.
            if (colon > 0) {
                m_headers.emplace_back(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        // Only the value "close", in any case, closes the connection after this answer.
        m_closeAfter = header("connection").toLower() == "close";
        m_closeWhenShort = false;
        // Faults are copied once per request, so a change made while a request is being served
        // applies from the next request on.
        const auto faults = m_server->faults();
        if (m_method == "GET" && m_path == "/api/v1/gm/config") {
            answerConfig(faults.config);
        } else if (m_method == "GET" && m_path == "/moved/config") {
            // The moved-to paths always answer normally, so a redirect fault leads to exactly one
            // hop that then succeeds.
            answerConfig(NetworkQualityStandIn::ConfigAnswer::normal);
        } else if (m_method == "GET" && m_path == "/large") {
            answerDownload(faults.download);
        } else if (m_method == "GET" && m_path == "/moved/large") {
            answerDownload(NetworkQualityStandIn::DownloadAnswer::ranged);
        } else if (m_method == "POST" && m_path == "/upload") {
            startUpload();
        } else {
            send(404, "text/plain", QByteArrayLiteral("not found"));
        }
    }

    void answerConfig(NetworkQualityStandIn::ConfigAnswer answer) {
        using A = NetworkQualityStandIn::ConfigAnswer;
        {
            std::lock_guard lock(m_server->m_mutex);
            ++m_server->m_observed.configRequests;
        }
        // The URLs in the document point back at this server's own origin.
        const QByteArray base = m_server->origin().toEncoded();
        QByteArray download = base + "/large";
        QByteArray upload = base + "/upload";
        QByteArray version = "1";
        // Each fault alters one part of an otherwise normal document. For example, versionAsText
        // writes "version":"1" in place of 1, and missingUploadKey leaves out https_upload_url.
        if (answer == A::fileURLs) {
            download = "file:///etc/passwd";
            upload = "file:///tmp/upload";
        }
        if (answer == A::emptyUploadURL) {
            upload.clear();
        }
        if (answer == A::versionAsText) {
            version = "\"1\"";
        }
        QByteArray urls = "\"large_https_download_url\":\"" + download +
                          "\",\"small_https_download_url\":\"" + base + "/small\"";
        if (answer != A::missingUploadKey) {
            urls += ",\"https_upload_url\":\"" + upload + "\"";
        }
        const QByteArray document =
            "{\"version\":" + version + ",\"test_endpoint\":\"127.0.0.1\",\"urls\":{" + urls + "}}";
        switch (answer) {
        case A::notJSON:
            send(200, "text/html", QByteArrayLiteral("<html>maintenance</html>"));
            return;
        case A::serverError:
            send(500, "text/plain", QByteArrayLiteral("unavailable"));
            return;
        case A::stall:
            // Leaves the request unanswered and the connection open. Input that arrives later is
            // buffered but never parsed.
            m_state = State::stalled;
            return;
        case A::moved:
            redirect(QByteArrayLiteral("/moved/config"));
            return;
        default:
            send(200, "application/json", document);
        }
    }

    void answerDownload(NetworkQualityStandIn::DownloadAnswer answer) {
        using A = NetworkQualityStandIn::DownloadAnswer;
        {
            std::lock_guard lock(m_server->m_mutex);
            ++m_server->m_observed.downloadRequests;
            // Recorded so a test can check which Range and Accept-Encoding values the client sent.
            m_server->m_observed.lastRangeHeader = header("range");
            m_server->m_observed.lastAcceptEncoding = header("accept-encoding");
        }
        switch (answer) {
        case A::notFound:
            send(404, "text/plain", QByteArrayLiteral("no such resource"));
            return;
        case A::serverError:
            send(500, "text/plain", QByteArrayLiteral("failure"));
            return;
        case A::small:
            // A complete 1000000-byte answer, with as many bytes sent as announced.
            stream(200, {}, 1000000, 1000000);
            return;
        case A::movedHere:
            redirect(QByteArrayLiteral("/moved/large"));
            return;
        case A::movedElsewhere: {
            QUrl elsewhere = m_server->origin();
            // Keeps the scheme and port but names the host "localhost" in place of the address, so
            // the redirect changes origin.
            elsewhere.setHost(QStringLiteral("localhost"));
            redirect(elsewhere.toEncoded() + "/large");
            return;
        }
        case A::redirectLoop:
            // Points /large at itself, so a client that follows redirects never reaches a body.
            redirect(QByteArrayLiteral("/large"));
            return;
        case A::ignoreRange:
            stream(200, {}, NetworkQualityStandIn::resourceLength, NetworkQualityStandIn::resourceLength);
            return;
        case A::stallAfterBytes:
            // Announces rangeCut bytes but sends only 64 KiB, then stalls because m_closeWhenShort
            // is false.
            stream(200, {}, rangeCut, 64 * 1024);
            return;
        case A::truncated:
            // With both flags set, pump finishes the short answer and finishAnswer closes the
            // connection, so the client receives fewer bytes than Content-Length promised.
            m_closeAfter = true;
            m_closeWhenShort = true;
            stream(200, {}, rangeCut, 1024 * 1024);
            return;
        case A::ranged:
            break;
        }
        // A missing Range header, or one not starting with "bytes=", gets the whole resource with
        // status 200.
        qint64 first = 0;
        qint64 last = NetworkQualityStandIn::resourceLength - 1;
        const QByteArray range = header("range");
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> bounds = range.mid(6).split('-');
            bool firstOk = false;
            // lastOk starts true because the end of the range may be left out, in which case it
            // runs to the resource's last byte. An end past the resource is clipped to it. For
            // example, if resourceLength were 1000, "bytes=200-" would give bytes 200-999/1000 and
            // 800 bytes.
            bool lastOk = true;
            first = bounds.value(0).toLongLong(&firstOk);
            if (!bounds.value(1).isEmpty()) {
                last = std::min(last, bounds.value(1).toLongLong(&lastOk));
            }
            // Rejects a start that is empty or not a number, an end that is not a number, and a
            // start beyond the (clipped) end.
            if (!firstOk || !lastOk || first > last) {
                send(416, "text/plain", QByteArrayLiteral("bad range"));
                return;
            }
            const qint64 length = last - first + 1;
            stream(206,
                   QByteArrayLiteral("Content-Range: bytes ") + QByteArray::number(first) + '-' +
                       QByteArray::number(last) + '/' +
                       QByteArray::number(NetworkQualityStandIn::resourceLength) + "\r\n",
                   length, length);
            return;
        }
        stream(200, {}, NetworkQualityStandIn::resourceLength, NetworkQualityStandIn::resourceLength);
    }

    void startUpload() {
        m_uploadType = header("content-type");
        bool ok = false;
        m_bodyRemaining = header("content-length").toLongLong(&ok);
        // A missing, non-numeric or negative Content-Length refuses the upload and closes the
        // connection, because the body's end cannot be known.
        if (!ok || m_bodyRemaining < 0) {
            m_closeAfter = true;
            send(411, "text/plain", QByteArrayLiteral("length required"));
            return;
        }
        const qsizetype at = m_uploadType.indexOf("boundary=");
        const QByteArray boundary = at >= 0 ? m_uploadType.mid(at + 9) : QByteArray();
        // The expected framing is a single form part named file with filename blob. Only its
        // opening head and its closing tail are compared, never the payload itself.
        m_expectedHead = "--" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n";
        m_expectedTail = "\r\n--" + boundary + "--\r\n";
        m_bodyStart.clear();
        m_bodyEnd.clear();
        m_bodyBytes = 0;
        m_uploadLength = m_bodyRemaining;
        // The state is set to body before 100 Continue is written, so body bytes that arrive after
        // it are taken as body.
        m_state = State::body;
        if (header("expect").toLower() == "100-continue") {
            m_socket->write(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
        }
    }

    // Keeps only the first expectedHead-size bytes and the last expectedTail-size bytes of the
    // body, however it arrives in pieces. For example, with a 10-byte tail and pieces of 4 and 8
    // bytes, m_bodyEnd grows to 4, then 12, and is trimmed to the last 10.
    void consumeBody(QByteArrayView bytes) {
        m_bodyBytes += bytes.size();
        if (m_bodyStart.size() < m_expectedHead.size()) {
            m_bodyStart +=
                bytes.first(std::min<qsizetype>(bytes.size(), m_expectedHead.size() - m_bodyStart.size()));
        }
        m_bodyEnd += bytes.last(std::min<qsizetype>(bytes.size(), m_expectedTail.size()));
        if (m_bodyEnd.size() > m_expectedTail.size()) {
            m_bodyEnd.remove(0, m_bodyEnd.size() - m_expectedTail.size());
        }
    }

    void answerUpload() {
        using A = NetworkQualityStandIn::UploadAnswer;
        const auto faults = m_server->faults();
        {
            std::lock_guard lock(m_server->m_mutex);
            auto& seen = m_server->m_observed;
            ++seen.uploadRequests;
            seen.uploadContentType = m_uploadType;
            seen.uploadContentLength = m_uploadLength;
            seen.uploadBodyBytes = m_bodyBytes;
            // Framing holds when the body starts with the expected part head and ends with the
            // closing boundary. The payload is then what lies between them; otherwise it is
            // recorded as -1.
            seen.uploadFramingOk = m_bodyStart == m_expectedHead && m_bodyEnd == m_expectedTail;
            seen.uploadPayloadBytes =
                seen.uploadFramingOk ? m_bodyBytes - m_expectedHead.size() - m_expectedTail.size() : -1;
        }
        if (faults.upload == A::stall) {
            m_state = State::stalled;
            return;
        }
        // created gives 201, serverError gives 500, and any other answer except stall gives 200.
        const int status = faults.upload == A::created ? 201 : faults.upload == A::serverError ? 500 : 200;
        // Back in head before send, so finishAnswer does not re-enter process here; the caller's
        // loop carries on with any pipelined request.
        m_state = State::head;
        send(status, "application/json", QByteArrayLiteral("{\"ok\":true}"));
    }

    // Every answer carries Content-Length and a Connection header that matches m_closeAfter.
    void send(int status, const char* type, const QByteArray& body) {
        QByteArray head = statusLine(status);
        head += "Content-Type: " + QByteArray(type) +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += m_closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        m_socket->write(head + body);
        finishAnswer();
    }

    void redirect(const QByteArray& location) {
        QByteArray head = statusLine(302);
        head += "Location: " + location + "\r\nContent-Length: 0\r\n";
        head += m_closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        m_socket->write(head);
        finishAnswer();
    }

    // Sends a head announcing `announced` bytes, then `sent` bytes of the resource as the socket
    // drains; with fewer sent than announced the connection then stalls or closes.
    void stream(int status, const QByteArray& extraHeaders, qint64 announced, qint64 sent) {
        QByteArray head = statusLine(status);
        head += "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(announced) +
                "\r\n";
        head += extraHeaders;
        head += m_closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        m_socket->write(head);
        // m_offset counts bytes into the repeating block, and m_shortBy is how far the answer
        // falls short of what was announced.
        m_toSend = sent;
        m_shortBy = announced - sent;
        m_offset = 0;
        m_state = State::sending;
        pump();
    }

    // Runs at the start of a stream and on every bytesWritten or encryptedBytesWritten signal,
    // refilling the socket up to sendWindow. Pieces never cross the block's end: for example, with
    // offset 262000, 1000 bytes left and a 262144-byte block, it writes 144 bytes from the end,
    // then 856 from the start.
    void pump() {
        if (m_state != State::sending) {
            return;
        }
        const QByteArray& block = m_server->m_block;
        qint64 sentNow = 0;
        while (m_toSend > 0 && unwritten() < sendWindow) {
            const qint64 at = m_offset % block.size();
            const qint64 piece = std::min<qint64>(m_toSend, block.size() - at);
            m_socket->write(block.constData() + at, piece);
            m_offset += piece;
            m_toSend -= piece;
            sentNow += piece;
        }
        // Counted after each refill under the lock, so observers see progress during a long
        // answer.
        if (sentNow > 0) {
            std::lock_guard lock(m_server->m_mutex);
            m_server->m_observed.downloadBytesSent += sentNow;
        }
        if (m_toSend > 0) {
            return;
        }
        // A short answer stalls, even on a connection the client asked to close, unless it is to be
        // cut short.
        if (m_shortBy > 0 && !m_closeWhenShort) {
            m_state = State::stalled;
            return;
        }
        finishAnswer();
    }

    qint64 unwritten() const {
        const auto* secure = qobject_cast<const QSslSocket*>(m_socket);
        // Includes encrypted bytes not yet handed to the system, so TLS cannot let the window
        // overfill.
        return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    }

    // A closing answer ends in stalled, so nothing more is parsed while the socket disconnects.
    // Otherwise a finished stream returns to head and serves any buffered request; after send or
    // redirect the state is already head, and the caller's loop continues instead.
    void finishAnswer() {
        if (m_closeAfter) {
            m_state = State::stalled;
            m_socket->disconnectFromHost();
            return;
        }
        if (m_state != State::head) {
            m_state = State::head;
            process();
        }
    }

    QTcpSocket* m_socket;
    NetworkQualityStandIn* m_server;
    State m_state = State::head;
    QByteArray m_buffer;
    QByteArray m_method;
    QByteArray m_path;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;
    bool m_closeAfter = false;
    bool m_closeWhenShort = false;
    qint64 m_bodyRemaining = 0;
    qint64 m_uploadLength = 0;
    qint64 m_bodyBytes = 0;
    QByteArray m_uploadType;
    QByteArray m_expectedHead;
    QByteArray m_expectedTail;
    QByteArray m_bodyStart;
    QByteArray m_bodyEnd;
    qint64 m_toSend = 0;
    qint64 m_shortBy = 0;
    qint64 m_offset = 0;
};

// Starts with a plain QTcpServer; listen replaces it with a QSslServer when TLS is asked for.
NetworkQualityStandIn::NetworkQualityStandIn(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    // Random bytes, repeated: nothing on the way could compress them.
    m_block.resize(256 * 1024);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator generator(20260101);
    // fillRange writes quint32 values, hence the size divided by 4; 256 KiB is a multiple of 4.
    generator.fillRange(reinterpret_cast<quint32*>(m_block.data()), m_block.size() / 4);
}

NetworkQualityStandIn::~NetworkQualityStandIn() = default;

// With tls, makes a certificate for the address's text form and fails if that cannot be made. The
// signal is connected after any replacement, so it reaches the server that actually listens.
bool NetworkQualityStandIn::listen(const QHostAddress& address, quint16 port, bool tls) {
    m_address = address;
    if (tls) {
        auto certificate = StandInCertificate::make({address.toString()});
        if (!certificate) {
            return false;
        }
        m_certificatePem = certificate->certificatePem;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate->certificatePem, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(certificate->privateKeyPem, QSsl::Ec, QSsl::Pem));
        // Clients are not asked for certificates.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        delete m_server;
        auto* secure = new QSslServer(this);
        secure->setSslConfiguration(configuration);
        m_server = secure;
    }
    // A TLS connection is pending only once its handshake is done, which this signal tells.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &NetworkQualityStandIn::accept);
    return m_server->listen(address, port);
}

QByteArray NetworkQualityStandIn::certificatePem() const {
    return m_certificatePem;
}

QUrl NetworkQualityStandIn::origin() const {
    QUrl url;
    // The scheme is https exactly when listen made a certificate.
    url.setScheme(m_certificatePem.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(m_address.toString());
    url.setPort(port());
    return url;
}

quint16 NetworkQualityStandIn::port() const {
    // After listening on port 0, this gives the port the system chose.
    return m_server->serverPort();
}

QUrl NetworkQualityStandIn::configURL() const {
    QUrl url = origin();
    url.setPath(QStringLiteral("/api/v1/gm/config"));
    return url;
}

void NetworkQualityStandIn::setFaults(const Faults& faults) {
    std::lock_guard lock(m_mutex);
    m_faults = faults;
}

NetworkQualityStandIn::Faults NetworkQualityStandIn::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}

NetworkQualityStandIn::Observed NetworkQualityStandIn::observed() const {
    std::lock_guard lock(m_mutex);
    return m_observed;
}

void NetworkQualityStandIn::accept() {
    // Each socket is a child of the server, and each Connection a child of its socket, so deleting
    // the server takes both with it.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        new Connection(socket, this);
    }
}

NetworkQualityStandInThread::NetworkQualityStandInThread() = default;

// The server lives on the worker thread, so it is deleted there through a blocking queued call
// before the thread's event loop is stopped and joined.
NetworkQualityStandInThread::~NetworkQualityStandInThread() {
    if (m_thread) {
        if (m_server) {
            QMetaObject::invokeMethod(
                m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
        }
        m_thread->quit();
        m_thread->wait();
    }
}

// Creates the server, moves it to the new thread and runs listen there. The call blocks until the
// lambda has run, so listening holds listen's result when it is returned.
bool NetworkQualityStandInThread::start(quint16 port, bool tls, const QHostAddress& address) {
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("NetworkQualityStandIn"));
    m_server = new NetworkQualityStandIn();
    m_server->moveToThread(m_thread.get());
    m_thread->start();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_server, [&] { listening = m_server->listen(address, port, tls); }, Qt::BlockingQueuedConnection);
    return listening;
}

} // namespace qv::standin
