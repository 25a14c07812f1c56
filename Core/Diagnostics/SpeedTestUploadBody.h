#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QRandomGenerator>

#include <array>
#include <cstddef>
#include <functional>
#include <span>

namespace qv {

// Fills the span with random bytes; false when the generator failed.
using RandomByteSource = std::function<bool(std::span<std::byte>)>;

// The upload's multipart form, produced while it is sent: the head, `payloadLength` random bytes
// and the tail. The payload comes block by block from a fast generator seeded from the system's
// random source, so making it costs next to nothing while the upload is timed, and only one small
// block is ever kept in memory.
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
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_payloadLength;
    QRandomGenerator m_generator;
    QByteArray m_block;
    qsizetype m_blockUsed = 0;
};

} // namespace qv
