#pragma once

#include <QByteArray>
#include <QIODevice>

#include <cstddef>
#include <functional>
#include <span>

namespace qv {

// Fills the span with random bytes; false when the generator failed.
using RandomByteSource = std::function<bool(std::span<std::byte>)>;

// The upload's multipart form, produced while it is sent: the head, `payloadLength` random bytes
// drawn from the source block by block, and the tail. Nothing but the head and tail is kept in
// memory. A failing random source ends the body with a read error (the upload then fails).
class SpeedTestUploadBody : public QIODevice {
    Q_OBJECT
public:
    SpeedTestUploadBody(QByteArray boundary, qint64 payloadLength, RandomByteSource random,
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
    bool randomFailed() const { return m_randomFailed; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_head;
    QByteArray m_tail;
    qint64 m_payloadLength;
    RandomByteSource m_random;
    bool m_randomFailed = false;
};

} // namespace qv
