/*
 * Runs HostileHTTPServer: start() builds a plain or TLS server, moves it to a thread of its own
 * and listens there, and each accepted socket gets a HostileConnection. A connection parses the
 * request head, counts its path, drains the body by Content-Length, then plays the script
 * registered for the path or a 404. Scripts and counts sit in the Shared block behind its mutex,
 * reached from test threads and the server thread alike.
 */
#include "Tests/Support/HostileHTTPServer.h"

#include "Tools/MonitoringStandIn/StandInCertificate.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

namespace qv::test {

namespace {

// A head still without its blank line past 64 KiB aborts the connection.
constexpr qsizetype headLimit = 64 * 1024;

// One connection: reads one request, then plays the script of its path.
class HostileConnection : public QObject {
public:
    // A child of the socket, so it dies when the socket deletes itself after disconnecting.
    HostileConnection(QTcpSocket* socket, std::shared_ptr<HostileHTTPServer::Shared> shared)
        : QObject(socket)
        , m_socket(socket)
        , m_shared(std::move(shared)) {
        connect(socket, &QTcpSocket::readyRead, this, &HostileConnection::read);
        connect(socket, &QTcpSocket::bytesWritten, this, &HostileConnection::written);
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            connect(secure, &QSslSocket::encryptedBytesWritten, this, &HostileConnection::written);
        }
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        read();
    }

private:
    void read() {
        m_input += m_socket->readAll();
        // -1 until the head is parsed; afterwards only body bytes are consumed.
        if (m_bodyRemaining < 0) {
            const qsizetype end = m_input.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_input.size() > headLimit) {
                    m_socket->abort();
                }
                return;
            }
            const QList<QByteArray> lines = m_input.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            m_path = QString::fromLatin1(requestLine.value(1));
            // The query is cut off: "GET /a?b=1 HTTP/1.1" gives the path "/a".
            m_path.truncate(m_path.indexOf(u'?') < 0 ? m_path.size() : m_path.indexOf(u'?'));
            m_bodyRemaining = 0;
            for (const QByteArray& line : lines) {
                if (line.toLower().startsWith("content-length:")) {
                    // 15 is the length of "content-length:"; an unparsable value reads as 0.
                    m_bodyRemaining = line.mid(15).trimmed().toLongLong();
                }
            }
            m_input.remove(0, end + 4);
            std::lock_guard lock(m_shared->mutex);
            // Counted as soon as the head is in, before the body arrives.
            ++m_shared->requests[m_path];
        }
        // With Content-Length 10 and 4 body bytes buffered, 4 are taken and 6 remain, so the
        // answer waits for the next read.
        const qint64 taken = std::min<qint64>(m_bodyRemaining, m_input.size());
        m_input.remove(0, taken);
        m_bodyRemaining -= taken;
        // m_answered keeps later reads on this connection from playing the script again.
        if (m_bodyRemaining == 0 && !m_answered) {
            m_answered = true;
            play();
        }
    }

    void play() {
        {
            std::lock_guard lock(m_shared->mutex);
            // The script is copied under the lock, so a concurrent answer() for the path does not
            // change one being played.
            const auto found = m_shared->scripts.constFind(m_path);
            if (found == m_shared->scripts.cend()) {
                m_script = {QByteArrayLiteral("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")};
            } else {
                m_script = *found;
            }
        }
        m_socket->write(m_script.bytes);
        // A repeated piece is written every interval until the peer disconnects and the socket,
        // this object and its timer go; End then plays no part.
        if (!m_script.repeated.isEmpty()) {
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { m_socket->write(m_script.repeated); });
            timer->start(m_script.interval);
            return;
        }
        m_ending = m_script.end != HostileHTTPServer::End::stayOpen;
        // Called directly in case every byte has already gone and no further write signal comes.
        written();
    }

    // Ends the connection once every byte of the answer is out.
    void written() {
        const auto* secure = qobject_cast<QSslSocket*>(m_socket);
        // Waits while plaintext or, over TLS, ciphertext is still queued.
        if (!m_ending || m_socket->bytesToWrite() > 0 || (secure && secure->encryptedBytesToWrite() > 0)) {
            return;
        }
        m_ending = false;
        if (m_script.end == HostileHTTPServer::End::close) {
            // Over TLS this sends close_notify first.
            m_socket->disconnectFromHost();
            return;
        }
        // Ends the stream without a word of TLS; the socket is dropped once the peer closes too.
        ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
    }

    QTcpSocket* m_socket;
    std::shared_ptr<HostileHTTPServer::Shared> m_shared;
    QByteArray m_input;
    QString m_path;
    qint64 m_bodyRemaining = -1;
    bool m_answered = false;
    bool m_ending = false;
    HostileHTTPServer::Script m_script;
};

} // namespace

HostileHTTPServer::HostileHTTPServer(bool tls)
    : m_tls(tls) {
}

// The server lives on the worker thread, so it is deleted there, the call blocking until done,
// before that thread's loop is quit and joined.
HostileHTTPServer::~HostileHTTPServer() {
    if (m_thread) {
        if (m_server) {
            QMetaObject::invokeMethod(
                m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
        }
        m_thread->quit();
        m_thread->wait();
    }
}

bool HostileHTTPServer::start() {
    QTcpServer* server = nullptr;
    if (m_tls) {
        const auto made = standin::StandInCertificate::make();
        if (!made) {
            return false;
        }
        m_certificate = QSslCertificate(made->certificatePem, QSsl::Pem);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        configuration.setPrivateKey(QSslKey(made->privateKeyPem, QSsl::Ec, QSsl::Pem));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* secure = new QSslServer;
        secure->setSslConfiguration(configuration);
        server = secure;
    } else {
        server = new QTcpServer;
    }
    // A TLS connection is pending only once its handshake is done, which this signal tells.
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [server, shared = m_shared] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            new HostileConnection(socket, shared);
        }
    });
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("HostileHTTPServer"));
    server->moveToThread(m_thread.get());
    m_server = server;
    m_thread->start();
    bool listening = false;
    // listen() runs on the server's thread; blocking until it returns means listening and m_port
    // are set when start() reads them.
    QMetaObject::invokeMethod(
        server,
        [&] {
            listening = server->listen(QHostAddress::LocalHost);
            m_port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QUrl HostileHTTPServer::url(const QString& path) const {
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(path);
    return url;
}

QSslCertificate HostileHTTPServer::certificate() const {
    return m_certificate;
}

void HostileHTTPServer::answer(const QString& path, Script script) {
    std::lock_guard lock(m_shared->mutex);
    // A later call for the same path replaces the script; a connection already answering keeps its
    // copy.
    m_shared->scripts.insert(path, std::move(script));
}

int HostileHTTPServer::requests(const QString& path) const {
    std::lock_guard lock(m_shared->mutex);
    // 0 for a path never requested.
    return m_shared->requests.value(path);
}

} // namespace qv::test
