#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

class QTcpSocket;

namespace qv {

// The connection of one HTTP exchange, opened for its address: TLS for "https", with the given
// configuration (the peer's certificate and its name are always checked against the address's
// host, and any complaint ends the connection), plain TCP for "http", on the address's port or the
// scheme's default. Everything the exchange follows is connected before the connection is opened,
// so a failure found at once, such as an address without a route, ends the exchange at once too.
//
// Over TLS an end of the connection is the peer's own only after the peer closed the TLS session
// (close_notify); a TCP close without it may come from anyone on the path and may cut the answer
// short. Over plain TCP every end counts as the peer's.
class HTTPSocket : public QObject {
    Q_OBJECT
public:
    // How the socket holds bytes; each kind of exchange chooses for the amounts it moves.
    struct Buffering {
        // The most bytes of the answer the socket holds before they are read; 0 for no limit.
        qint64 readBuffer = 0;
        // A plain connection without buffers of its own: writes go straight to the system and
        // reads come straight from it. A TLS connection always keeps its buffers.
        bool unbufferedPlain = false;
    };

    HTTPSocket(const QUrl& url, QSslConfiguration tls, Buffering buffering, QObject* parent = nullptr);
    ~HTTPSocket() override;

    // Opens the connection. False, with nothing opened and no signal to follow, for an address
    // that is neither "https" nor "http" or has no host.
    bool open();
    // Ends the connection at once; no signal follows.
    void abort();

    // The socket, for reading and writing; null for an address that cannot be opened.
    QTcpSocket* socket() const { return m_socket; }
    bool isSecure() const { return m_secure; }
    // Whether an end of the connection, once seen, is the peer's own (see above).
    bool endIsThePeers() const { return !m_secure || m_peerClosedSession; }

Q_SIGNALS:
    // Connected, and over TLS encrypted: the request may go.
    void ready();
    // Bytes of the request went on: into the system, or over TLS also into encryption.
    void sent();
    // Bytes of the answer can be read.
    void readable();
    // The connection failed or ended; may come more than once.
    void ended();

private:
    void socketEnded();

    QUrl m_url;
    bool m_secure = false;
    bool m_unbuffered = false;
    QTcpSocket* m_socket = nullptr;
    bool m_opening = false;
    bool m_endedWhileOpening = false;
    bool m_peerClosedSession = false;
};

} // namespace qv
