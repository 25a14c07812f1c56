#include "Core/Diagnostics/SpeedTestConnection.h"

#include "Core/Networking/HTTPExchange.h"
#include "Core/Networking/HTTPSocket.h"

#include <QIODevice>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace qv {

namespace {

// Body bytes read from the device at a time, and the most a TLS connection may hold unwritten.
constexpr qint64 pieceSize = 128 * 1024;
constexpr qint64 secureSendWindow = 1024 * 1024;
// Answer bytes taken from the socket at a time, and the most a TLS connection decrypts ahead of
// them; a plain connection is read straight from the system.
constexpr qsizetype readBlockSize = 256 * 1024;
constexpr qint64 secureReadBuffer = 1024 * 1024;
// How often the kernel's send queue is looked at once the whole request was handed over: about
// twice per expected remaining time, within these bounds.
constexpr qint64 shortestAckPollMs = 1;
constexpr qint64 longestAckPollMs = 20;

} // namespace

SpeedTestConnection::SpeedTestConnection(Request request, QSslConfiguration tls, QObject* parent)
    : QObject(parent)
    , m_url(std::move(request.url))
    , m_method(std::move(request.method))
    , m_headers(std::move(request.headers))
    , m_tls(std::move(tls))
    , m_body(request.body)
    , m_bodyLength(request.body ? request.bodyLength : 0)
    , m_ackTimer(new QTimer(this)) {
    m_ackTimer->setSingleShot(true);
    m_ackTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ackTimer, &QTimer::timeout, this, &SpeedTestConnection::watchAcknowledgements);
}

SpeedTestConnection::~SpeedTestConnection() {
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->abort();
    }
}

void SpeedTestConnection::start() {
    if (m_connection || m_finished) {
        return;
    }
    // A TLS connection has no read limit of its own: each time the system has bytes for it, all of
    // them are decrypted at once and then taken here in large blocks, so its buffer holds no more
    // than the system's receive queue held. A plain one is unbuffered: a write goes straight to the
    // system, and only what it could not take yet waits in the socket; a read takes bytes straight
    // from the system.
    m_connection =
        new HTTPSocket(m_url, m_tls, {.readBuffer = secureReadBuffer, .unbufferedPlain = true}, this);
    m_socket = m_connection->socket();
    connect(m_connection, &HTTPSocket::ready, this, &SpeedTestConnection::connected);
    // Over TLS, plain text is encrypted into the connection's own buffer at once; the window
    // refills as the encrypted bytes drain to the system.
    connect(m_connection, &HTTPSocket::sent, this, [this] {
        reportProgress();
        pump();
    });
    connect(m_connection, &HTTPSocket::readable, this, &SpeedTestConnection::readAnswer);
    connect(m_connection, &HTTPSocket::ended, this, &SpeedTestConnection::connectionEnded);
    if (!m_connection->open()) {
        finish(Failure::transport);
    }
}

void SpeedTestConnection::abort() {
    finish(Failure::aborted);
}

void SpeedTestConnection::connected() {
    if (m_finished || m_sending || m_queued > 0) {
        return;
    }
    // Small pieces, such as the end of the body, go out at once instead of waiting for an
    // acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_requestHead = HTTPExchange::requestHead(m_method, m_url, m_headers,
                                              m_body ? std::optional<qint64>(m_bodyLength) : std::nullopt);
    if (m_body) {
        m_chunk.resize(pieceSize);
    }
    m_sending = true;
    m_sendClock.start();
    pump();
}

void SpeedTestConnection::pump() {
    if (m_pumping || !m_sending || m_finished) {
        return;
    }
    m_pumping = true;
    const qint64 total = m_requestHead.size() + m_bodyLength;
    const bool secure = m_connection->isSecure();
    // A plain connection writes until the system stops taking bytes; a TLS one keeps a window of
    // plain text to encrypt.
    const qint64 window = secure ? secureSendWindow : 1;
    for (;;) {
        while (!m_finished && m_queued < total && unwritten() < window) {
            qint64 accepted = 0;
            if (m_queued < m_requestHead.size()) {
                accepted = m_socket->write(m_requestHead);
            } else {
                const qint64 wanted = std::min(pieceSize, total - m_queued);
                const qint64 got = m_body ? m_body->read(m_chunk.data(), wanted) : -1;
                if (got <= 0) {
                    // The body ended before its announced length: the request cannot be completed.
                    m_pumping = false;
                    finish(Failure::transport);
                    return;
                }
                accepted = m_socket->write(m_chunk.constData(), got);
            }
            if (accepted < 0) {
                // The connection broke; an answer that came before still counts.
                m_pumping = false;
                connectionEnded();
                return;
            }
            m_queued += accepted;
        }
        // Hand what is queued to the system now; the rest follows as the socket drains.
        if (!secure || m_finished || !m_socket->flush() || m_finished || m_queued >= total) {
            break;
        }
    }
    m_pumping = false;
    reportProgress();
}

qint64 SpeedTestConnection::unwritten() const {
    // Bytes waiting in the connection, counting those already encrypted but not yet written out.
    const auto* secure = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

qint64 SpeedTestConnection::unacknowledgedInKernel() const {
    // Bytes in the kernel's send queue: not yet sent, or sent and not yet acknowledged. For a TLS
    // connection these are encrypted bytes, a few hundredths of a percent more than the plain text.
    const qintptr fd = m_socket ? m_socket->socketDescriptor() : -1;
    int queued = 0;
    if (fd < 0 || ::ioctl(static_cast<int>(fd), SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return queued;
}

void SpeedTestConnection::reportProgress() {
    if (m_finished || m_requestHead.isEmpty()) {
        return;
    }
    const qint64 total = m_requestHead.size() + m_bodyLength;
    const qint64 waiting = unwritten();
    const qint64 inKernel = unacknowledgedInKernel();
    qint64 acknowledged =
        std::clamp(m_queued - waiting - inKernel - m_requestHead.size(), qint64(0), m_bodyLength);
    const bool handedOver = m_queued >= total && waiting == 0;
    if (handedOver && inKernel == 0) {
        acknowledged = m_bodyLength;
    }
    if (acknowledged > m_reported) {
        m_reported = acknowledged;
        Q_EMIT uploadProgress(acknowledged, m_bodyLength);
        if (m_finished) {
            return;
        }
    }
    // Nothing signals acknowledgements: once the socket has nothing more to hand over, look at the
    // send queue again after about half the time its bytes should take at the rate seen so far.
    if (m_queued >= total && m_reported < m_bodyLength && !m_ackTimer->isActive()) {
        const qint64 elapsedMs = std::max<qint64>(1, m_sendClock.elapsed());
        const qint64 remaining = waiting + inKernel;
        const qint64 expectedMs = m_reported > 0 ? remaining * elapsedMs / m_reported : longestAckPollMs;
        m_ackTimer->start(std::clamp(expectedMs / 2, shortestAckPollMs, longestAckPollMs));
    }
}

void SpeedTestConnection::watchAcknowledgements() {
    reportProgress();
}

std::optional<int> SpeedTestConnection::statusCode() const {
    return m_answer.hasHead() ? std::optional<int>(m_answer.status()) : std::nullopt;
}

void SpeedTestConnection::drainAnswer() {
    if (m_readBlock.isEmpty()) {
        m_readBlock.resize(readBlockSize);
    }
    while (!m_finished && m_socket) {
        const qint64 got = m_socket->read(m_readBlock.data(), m_readBlock.size());
        if (got <= 0) {
            return;
        }
        takeAnswer(QByteArrayView(m_readBlock.constData(), got));
    }
}

void SpeedTestConnection::readAnswer() {
    drainAnswer();
    // Without a read buffer, the socket notices the end of the connection only while reading, and
    // says so by its state alone.
    if (!m_finished && m_socket && m_socket->state() == QAbstractSocket::UnconnectedState) {
        connectionEnded();
    }
}

void SpeedTestConnection::takeAnswer(QByteArrayView bytes) {
    if (m_finished) {
        return;
    }
    const bool hadHead = m_answer.hasHead();
    const HTTPAnswerReader::State state = m_answer.feed(bytes);
    if (!hadHead && m_answer.hasHead()) {
        // An answer before the whole body was sent ends the sending: the server has decided.
        m_sending = false;
        // A final answer to a request that was handed over whole means the peer has read it all,
        // even when the last acknowledgement has not been seen yet.
        if (m_body && m_queued >= m_requestHead.size() + m_bodyLength && unwritten() == 0 &&
            m_reported < m_bodyLength) {
            m_reported = m_bodyLength;
            Q_EMIT uploadProgress(m_reported, m_bodyLength);
            if (m_finished) {
                return;
            }
        }
    }
    Q_EMIT answerBytesReceived();
    if (m_finished) {
        return;
    }
    switch (state) {
    case HTTPAnswerReader::State::reading:
        return;
    case HTTPAnswerReader::State::complete:
        finish(Failure::none);
        return;
    case HTTPAnswerReader::State::failed:
        finish(Failure::transport);
        return;
    }
}

void SpeedTestConnection::connectionEnded() {
    if (m_finished) {
        return;
    }
    // Whatever arrived before the connection ended still counts: it may hold the whole answer.
    drainAnswer();
    if (m_finished) {
        return;
    }
    finish(m_answer.connectionEnded(m_connection->endIsThePeers()) == HTTPAnswerReader::State::complete
               ? Failure::none
               : Failure::transport);
}

void SpeedTestConnection::finish(Failure failure) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_failure = failure;
    m_sending = false;
    m_ackTimer->stop();
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->abort();
        m_connection->deleteLater();
        m_connection = nullptr;
        m_socket = nullptr;
    }
    Q_EMIT finished();
}

} // namespace qv
