#include "Core/Diagnostics/SpeedTestUploadBody.h"

#include <QUuid>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
constexpr qsizetype blockSize = 64 * 1024;
}

SpeedTestUploadBody::SpeedTestUploadBody(QByteArray boundary, qint64 payloadLength, const Seed& seed,
                                         QObject* parent)
    : QIODevice(parent)
    , m_head(head(boundary))
    , m_tail(tail(boundary))
    , m_payloadLength(payloadLength)
    , m_generator(seed.data(), seed.size())
    , m_block(blockSize, Qt::Uninitialized)
    , m_blockUsed(blockSize) {
}

QByteArray SpeedTestUploadBody::makeBoundary() {
    return QByteArrayLiteral("QuorvaleBoundary") +
           QUuid::createUuid().toByteArray(QUuid::WithoutBraces).replace('-', QByteArray()).toUpper();
}

QByteArray SpeedTestUploadBody::head(const QByteArray& boundary) {
    return QByteArrayLiteral("--") + boundary +
           QByteArrayLiteral("\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n");
}

QByteArray SpeedTestUploadBody::tail(const QByteArray& boundary) {
    return QByteArrayLiteral("\r\n--") + boundary + QByteArrayLiteral("--\r\n");
}

qint64 SpeedTestUploadBody::size() const {
    return m_head.size() + m_payloadLength + m_tail.size();
}

bool SpeedTestUploadBody::seek(qint64 position) {
    if (position < 0 || position > size()) {
        return false;
    }
    return QIODevice::seek(position);
}

bool SpeedTestUploadBody::atEnd() const {
    return pos() >= size();
}

qint64 SpeedTestUploadBody::readData(char* data, qint64 maxSize) {
    const qint64 start = pos();
    const qint64 headEnd = m_head.size();
    const qint64 payloadEnd = headEnd + m_payloadLength;
    qint64 written = 0;
    qint64 at = start;
    while (written < maxSize && at < size()) {
        const qint64 room = maxSize - written;
        qint64 piece = 0;
        if (at < headEnd) {
            piece = std::min(room, headEnd - at);
            std::memcpy(data + written, m_head.constData() + at, static_cast<std::size_t>(piece));
        } else if (at < payloadEnd) {
            if (m_blockUsed == m_block.size()) {
                m_generator.fillRange(reinterpret_cast<quint32*>(m_block.data()), m_block.size() / 4);
                m_blockUsed = 0;
            }
            piece = std::min({room, payloadEnd - at, qint64(m_block.size() - m_blockUsed)});
            std::memcpy(data + written, m_block.constData() + m_blockUsed, static_cast<std::size_t>(piece));
            m_blockUsed += piece;
        } else {
            piece = std::min(room, size() - at);
            std::memcpy(data + written, m_tail.constData() + (at - payloadEnd),
                        static_cast<std::size_t>(piece));
        }
        written += piece;
        at += piece;
    }
    return written;
}

} // namespace qv
