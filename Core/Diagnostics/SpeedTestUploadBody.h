#pragma once

#include <QByteArray>
#include <QIODevice>

#include <array>
#include <cstddef>
#include <functional>
#include <span>

namespace qv {

// Fills the span with random bytes; false when the generator failed.
using RandomByteSource = std::function<bool(std::span<std::byte>)>;

// The upload's multipart form, produced while it is sent: the head, `payloadLength` random bytes
// and the tail. The payload comes from a fast generator (eight interleaved xoshiro256+ streams)
// seeded from the system's random source: it makes several gigabytes a second, so producing the
// body costs next to nothing while the upload is timed. Large reads are filled in place; only one
// small block is ever kept for reads that end inside it.
class SpeedTestUploadBody : public QIODevice {
    Q_OBJECT
public:
    using Seed = std::array<quint32, 8>;

    SpeedTestUploadBody(QByteArray boundary, qint64 payloadLength, const Seed& seed,
                        QObject* parent = nullptr);

    // "QuorvaleBoundary" and 32 upper-case hexadecimal digits of a new random UUID.
    static QByteArray makeBoundary();
    // The form's text before the payload and after it.
    static QByteArray head(const QByteArray& boundary);
    static QByteArray tail(const QByteArray& boundary);

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;
    bool atEnd() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Two 64-bit lanes of the generator, in the register width every x86-64 and ARM64 processor has.
    using Lanes = quint64 __attribute__((vector_size(16)));
    struct Stream {
        Lanes s0, s1, s2, s3;
    };
    static constexpr qsizetype stepBytes = 4 * sizeof(Lanes);

    // Fills `out` (a multiple of `stepBytes` long) with the next random bytes.
    void generate(char* out, qsizetype length);

    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_payloadLength;
    std::array<Stream, 4> m_streams{};
    QByteArray m_block;
    qsizetype m_blockUsed = 0;
};

} // namespace qv
