#include "Core/Diagnostics/SpeedTestUploadConnection.h"

#include "Core/Networking/HTTPExchange.h"
#include "Core/Networking/ServiceTrust.h"

#include <QIODevice>
#include <QSslConfiguration>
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
constexpr qsizetype chunkLineLimit = 4096;
// How often the kernel's send queue is looked at once the whole request was handed over: about
// twice per expected remaining time, within these bounds.
constexpr qint64 shortestAckPollMs = 1;
constexpr qint64 longestAckPollMs = 20;

QByteArray lowerTrimmed(QByteArrayView text) {
    return text.trimmed().toByteArray().toLower();
}

} // namespace

SpeedTestUploadConnection::SpeedTestUploadConnection(QUrl url, QList<Header> headers, QIODevice* body,
                                                     qint64 bodyLength,
                                                     QList<QSslCertificate> extraCaCertificates,
                                                     QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_extraCaCertificates(std::move(extraCaCertificates))
    , m_body(body)
    , m_bodyLength(bodyLength)
    , m_ackTimer(new QTimer(this)) {
    m_ackTimer->setSingleShot(true);
    m_ackTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ackTimer, &QTimer::timeout, this, &SpeedTestUploadConnection::watchAcknowledgements);
}

SpeedTestUploadConnection::~SpeedTestUploadConnection() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void SpeedTestUploadConnection::start() {
    if (m_socket || m_finished) {
        return;
    }
    const bool secure = m_url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
    const QString host = m_url.host();
    const auto port = static_cast<quint16>(m_url.port(secure ? 443 : 80));
    if (secure) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        // The program's one trust, with the certificates this connection was given besides, checks
        // the chain and the certificate's name against `host`; any complaint fails the handshake.
        QSslConfiguration tls = ServiceTrust::configuration();
        if (!m_extraCaCertificates.isEmpty()) {
            tls.addCaCertificates(m_extraCaCertificates);
        }
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, &SpeedTestUploadConnection::connected);
        // Plain text is encrypted into the connection's own buffer at once; the window refills as
        // the encrypted bytes drain to the system.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] {
            reportProgress();
            pump();
        });
        socket->connectToHostEncrypted(host, port);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &SpeedTestUploadConnection::connected);
        // Unbuffered: a write goes straight to the system, and only what it could not take yet
        // waits in the socket.
        m_socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        reportProgress();
        pump();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &SpeedTestUploadConnection::readAnswer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &SpeedTestUploadConnection::connectionEnded);
    connect(m_socket, &QTcpSocket::disconnected, this, &SpeedTestUploadConnection::connectionEnded);
}

void SpeedTestUploadConnection::abort() {
    finish(Failure::aborted);
}

void SpeedTestUploadConnection::connected() {
    if (m_finished || m_sending || m_queued > 0) {
        return;
    }
    // Small pieces, such as the end of the body, go out at once instead of waiting for an
    // acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_requestHead = HTTPExchange::requestHead("POST", m_url, m_headers, m_bodyLength);
    m_chunk.resize(pieceSize);
    m_sending = true;
    m_sendClock.start();
    pump();
}

void SpeedTestUploadConnection::pump() {
    if (m_pumping || !m_sending || m_finished) {
        return;
    }
    m_pumping = true;
    const qint64 total = m_requestHead.size() + m_bodyLength;
    const bool secure = qobject_cast<QSslSocket*>(m_socket) != nullptr;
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

qint64 SpeedTestUploadConnection::unwritten() const {
    // Bytes waiting in the connection, counting those already encrypted but not yet written out.
    const auto* secure = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

qint64 SpeedTestUploadConnection::unacknowledgedInKernel() const {
    // Bytes in the kernel's send queue: not yet sent, or sent and not yet acknowledged. For a TLS
    // connection these are encrypted bytes, a few hundredths of a percent more than the plain text.
    const qintptr fd = m_socket ? m_socket->socketDescriptor() : -1;
    int queued = 0;
    if (fd < 0 || ::ioctl(static_cast<int>(fd), SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return queued;
}

void SpeedTestUploadConnection::reportProgress() {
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

void SpeedTestUploadConnection::watchAcknowledgements() {
    reportProgress();
}

void SpeedTestUploadConnection::readAnswer() {
    takeAnswer();
    // Without a read buffer, the socket notices the end of the connection only while reading, and
    // says so by its state alone.
    if (!m_finished && m_socket->state() == QAbstractSocket::UnconnectedState) {
        connectionEnded();
    }
}

void SpeedTestUploadConnection::takeAnswer() {
    if (m_finished) {
        return;
    }
    const QByteArray arrived = m_socket->readAll();
    if (arrived.isEmpty()) {
        return;
    }
    m_answer += arrived;
    Q_EMIT answerBytesReceived();
    if (m_finished) {
        return;
    }
    if (!m_headDone) {
        if (!parseHead()) {
            return;
        }
        // A final answer to a request that was handed over whole means the peer has read it all,
        // even when the last acknowledgement has not been seen yet.
        if (m_queued >= m_requestHead.size() + m_bodyLength && unwritten() == 0 &&
            m_reported < m_bodyLength) {
            m_reported = m_bodyLength;
            Q_EMIT uploadProgress(m_reported, m_bodyLength);
            if (m_finished) {
                return;
            }
        }
    }
    switch (m_framing) {
    case Framing::none:
        finish(Failure::none);
        return;
    case Framing::length: {
        const qint64 take = std::min<qint64>(m_answerRemaining, m_answer.size());
        m_answer.remove(0, take);
        m_answerRemaining -= take;
        if (m_answerRemaining == 0) {
            finish(Failure::none);
        }
        return;
    }
    case Framing::chunked:
        switch (consumeChunked()) {
        case Chunks::more:
            return;
        case Chunks::done:
            finish(Failure::none);
            return;
        case Chunks::broken:
            finish(Failure::transport);
            return;
        }
        return;
    case Framing::untilClose:
        m_answer.clear();
        return;
    }
}

bool SpeedTestUploadConnection::parseHead() {
    for (;;) {
        const qsizetype end = m_answer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_answer.size() > headLimit) {
                finish(Failure::transport);
            }
            return false;
        }
        if (end > headLimit) {
            finish(Failure::transport);
            return false;
        }
        const QList<QByteArray> lines = m_answer.first(end).split('\n');
        m_answer.remove(0, end + 4);
        // "HTTP/1.x NNN reason"
        const QByteArray statusLine = lines.value(0).trimmed();
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ' || !ok ||
            status < 100 || status > 999 || (statusLine.size() > 12 && statusLine.at(12) != ' ')) {
            finish(Failure::transport);
            return false;
        }
        if (status == 101) {
            finish(Failure::transport);
            return false;
        }
        if (status < 200) {
            continue; // an interim answer; the final one follows
        }
        std::optional<qint64> length;
        bool chunked = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = lowerTrimmed(QByteArrayView(lines[i]).first(colon));
            const QByteArray value = lowerTrimmed(QByteArrayView(lines[i]).sliced(colon + 1));
            if (name == "transfer-encoding") {
                chunked = value.endsWith("chunked");
            } else if (name == "content-length") {
                bool valid = false;
                const qint64 parsed = value.toLongLong(&valid);
                if (!valid || parsed < 0 || (length && *length != parsed)) {
                    finish(Failure::transport);
                    return false;
                }
                length = parsed;
            }
        }
        m_statusCode = status;
        m_headDone = true;
        // An answer before the whole body was sent ends the sending: the server has decided.
        m_sending = false;
        if (status == 204 || status == 304) {
            m_framing = Framing::none;
        } else if (chunked) {
            m_framing = Framing::chunked;
        } else if (length) {
            m_framing = *length == 0 ? Framing::none : Framing::length;
            m_answerRemaining = *length;
        } else {
            m_framing = Framing::untilClose;
        }
        return true;
    }
}

SpeedTestUploadConnection::Chunks SpeedTestUploadConnection::consumeChunked() {
    for (;;) {
        if (m_inChunkData) {
            const qint64 take = std::min<qint64>(m_answerRemaining, m_answer.size());
            m_answer.remove(0, take);
            m_answerRemaining -= take;
            if (m_answerRemaining > 0) {
                return Chunks::more;
            }
            m_inChunkData = false;
            continue;
        }
        const qsizetype end = m_answer.indexOf("\r\n");
        if (end < 0) {
            return m_answer.size() > chunkLineLimit ? Chunks::broken : Chunks::more;
        }
        const QByteArray line = m_answer.first(end);
        m_answer.remove(0, end + 2);
        if (m_inTrailer) {
            if (line.isEmpty()) {
                return Chunks::done;
            }
            continue;
        }
        const qsizetype extension = line.indexOf(';');
        bool ok = false;
        const qint64 size = (extension < 0 ? line : line.first(extension)).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            return Chunks::broken;
        }
        if (size == 0) {
            m_inTrailer = true;
        } else {
            // The chunk's bytes and the line end after them.
            m_answerRemaining = size + 2;
            m_inChunkData = true;
        }
    }
}

void SpeedTestUploadConnection::connectionEnded() {
    if (m_finished) {
        return;
    }
    // Whatever arrived before the connection ended still counts: it may hold the whole answer.
    takeAnswer();
    if (m_finished) {
        return;
    }
    finish(m_headDone && m_framing == Framing::untilClose ? Failure::none : Failure::transport);
}

void SpeedTestUploadConnection::finish(Failure failure) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    m_failure = failure;
    m_sending = false;
    m_ackTimer->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    Q_EMIT finished();
}

} // namespace qv
