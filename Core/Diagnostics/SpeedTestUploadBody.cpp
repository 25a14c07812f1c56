/*
 * Produces the upload's multipart form on demand as a read-only, seekable device: the head text, a
 * payload of pseudo-random bytes, then the closing boundary. The constructor turns the eight seed
 * words into four streams of two-lane xoshiro256+ state, and generate advances all four together,
 * 64 bytes per step. readData maps the read position onto head, payload or tail. Payload bytes
 * follow the order of reads, not the position.
 */
#include "Core/Diagnostics/SpeedTestUploadBody.h"

#include <QUuid>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

// 65536 bytes, a multiple of stepBytes (64), so generate fills a block exactly.
constexpr qsizetype blockSize = 64 * 1024;

// One SplitMix64 step; used only to spread the seed into the lane states.
quint64 splitMix(quint64& state) {
    quint64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

// m_blockUsed starts equal to the block's size, marking the kept block as used up, so the first
// short payload read generates it.
SpeedTestUploadBody::SpeedTestUploadBody(QByteArray boundary, qint64 payloadLength, const Seed& seed,
                                         QObject* parent)
    : QIODevice(parent)
    , m_head(head(boundary))
    , m_tail(tail(boundary))
    , m_payloadLength(payloadLength)
    , m_block(blockSize, Qt::Uninitialized)
    , m_blockUsed(blockSize) {
    // Every lane's state comes from the whole seed, spread by SplitMix64; a state of all zeros,
    // the one the generator cannot leave, is out of reach in practice but ruled out anyway.
    quint64 mix = 0;
    // Each word is folded in after a mixing step, so every seed word affects every lane state
    // drawn below.
    for (const quint32 word : seed) {
        mix = splitMix(mix) ^ word;
    }
    for (Stream& stream : m_streams) {
        for (Lanes* word : {&stream.s0, &stream.s1, &stream.s2, &stream.s3}) {
            (*word)[0] = splitMix(mix);
            (*word)[1] = splitMix(mix);
        }
        // The low bit set in both lanes of s0 keeps every stream's state from being all zeros.
        stream.s0[0] |= 1;
        stream.s0[1] |= 1;
    }
}

// Dashes are removed, leaving 32 hexadecimal digits after the fixed prefix.
QByteArray SpeedTestUploadBody::makeBoundary() {
    return QByteArrayLiteral("QuorvaleBoundary") +
           QUuid::createUuid().toByteArray(QUuid::WithoutBraces).replace('-', QByteArray()).toUpper();
}

QByteArray SpeedTestUploadBody::head(const QByteArray& boundary) {
    return QByteArrayLiteral("--") + boundary +
           QByteArrayLiteral("\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n");
}

// The leading CRLF ends the payload's line before the closing boundary.
QByteArray SpeedTestUploadBody::tail(const QByteArray& boundary) {
    return QByteArrayLiteral("\r\n--") + boundary + QByteArrayLiteral("--\r\n");
}

qint64 SpeedTestUploadBody::size() const {
    return m_head.size() + m_payloadLength + m_tail.size();
}

// Positions up to size() itself are allowed; a seek does not rewind the generator.
bool SpeedTestUploadBody::seek(qint64 position) {
    if (position < 0 || position > size()) {
        return false;
    }
    return QIODevice::seek(position);
}

bool SpeedTestUploadBody::atEnd() const {
    return pos() >= size();
}

void SpeedTestUploadBody::generate(char* out, qsizetype length) {
    const auto step = [](Stream& s) {
        const Lanes result = s.s0 + s.s3;
        const Lanes t = s.s1 << 17;
        s.s2 ^= s.s0;
        s.s3 ^= s.s1;
        s.s1 ^= s.s2;
        s.s0 ^= s.s3;
        s.s2 ^= t;
        s.s3 = (s.s3 << 45) | (s.s3 >> 19);
        return result;
    };
    // Four independent streams per step keep the processor's vector units busy.
    auto [a, b, c, d] = m_streams;
    // Whole 64-byte steps only; both callers pass multiples of blockSize.
    for (qsizetype at = 0; at + stepBytes <= length; at += stepBytes) {
        const Lanes words[4] = {step(a), step(b), step(c), step(d)};
        std::memcpy(out + at, words, stepBytes);
    }
    m_streams = {a, b, c, d};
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
            // Whole blocks only: with 200000 bytes of room and more payload left, 200000 / 65536 *
            // 65536 = 196608 (three blocks); the remaining 3392 come from the kept block on the
            // next pass.
            const qint64 whole = std::min(room, payloadEnd - at) / blockSize * blockSize;
            // Only when the kept block is used up, so its leftover bytes go out first and the
            // stream order holds.
            if (m_blockUsed == m_block.size() && whole > 0) {
                // Whole blocks go straight into the reader's buffer.
                generate(data + written, static_cast<qsizetype>(whole));
                written += whole;
                at += whole;
                continue;
            }
            if (m_blockUsed == m_block.size()) {
                generate(m_block.data(), m_block.size());
                m_blockUsed = 0;
            }
            piece = std::min({room, payloadEnd - at, qint64(m_block.size() - m_blockUsed)});
            std::memcpy(data + written, m_block.constData() + m_blockUsed, static_cast<std::size_t>(piece));
            m_blockUsed += piece;
        } else {
            // The offset into the tail is at - payloadEnd.
            piece = std::min(room, size() - at);
            std::memcpy(data + written, m_tail.constData() + (at - payloadEnd),
                        static_cast<std::size_t>(piece));
        }
        written += piece;
        at += piece;
    }
    // Zero once the position is at size().
    return written;
}

} // namespace qv
