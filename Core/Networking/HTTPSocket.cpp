#include "Core/Networking/HTTPSocket.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace qv {

HTTPSocket::HTTPSocket(const QUrl& url, QSslConfiguration tls, Buffering buffering, QObject* parent)
    : QObject(parent)
    , m_url(url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty()) {
        return;
    }
    m_secure = scheme == QLatin1String("https");
    if (m_secure) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        // Errors are never ignored: any complaint about the peer ends the handshake.
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, &HTTPSocket::ready);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &HTTPSocket::sent);
        // The alert comes before the error that reports the closed session, and a TCP close without
        // it comes without the alert.
        connect(socket, &QSslSocket::alertReceived, this,
                [this](QSsl::AlertLevel, QSsl::AlertType type, const QString&) {
                    if (type == QSsl::AlertType::CloseNotify) {
                        m_peerClosedSession = true;
                    }
                });
    } else {
        m_socket = new QTcpSocket(this);
        m_unbuffered = buffering.unbufferedPlain;
        connect(m_socket, &QTcpSocket::connected, this, &HTTPSocket::ready);
    }
    if (!m_unbuffered) {
        m_socket->setReadBufferSize(buffering.readBuffer);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HTTPSocket::sent);
    connect(m_socket, &QTcpSocket::readyRead, this, &HTTPSocket::readable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HTTPSocket::socketEnded);
    connect(m_socket, &QTcpSocket::disconnected, this, &HTTPSocket::socketEnded);
}

HTTPSocket::~HTTPSocket() {
    abort();
}

bool HTTPSocket::open() {
    if (!m_socket) {
        return false;
    }
    const QString host = m_url.host();
    const auto port = static_cast<quint16>(m_url.port(m_secure ? 443 : 80));
    // A connection may fail inside these calls (an address literal without a route); the end is
    // reported once they have returned, not from within the socket's own opening.
    m_opening = true;
    if (m_secure) {
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(host, port);
    } else if (m_unbuffered) {
        m_socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    } else {
        m_socket->connectToHost(host, port);
    }
    m_opening = false;
    if (m_endedWhileOpening) {
        Q_EMIT ended();
    }
    return true;
}

void HTTPSocket::abort() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HTTPSocket::socketEnded() {
    if (m_opening) {
        m_endedWhileOpening = true;
        return;
    }
    Q_EMIT ended();
}

} // namespace qv
