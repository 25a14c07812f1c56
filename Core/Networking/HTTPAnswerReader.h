#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

namespace qv {

// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive: the status line, the
// header fields and the body, framed by "Content-Length", by chunks, or by the end of the
// connection. Interim (1xx) answers are skipped. The body is kept whole but never beyond
// `bodyLimit` bytes, and the head never beyond `headLimit`: a larger answer fails as soon as that
// is known, before its bytes are taken in.
class HTTPAnswerReader {
public:
    enum class State {
        reading,  // more bytes are needed
        complete, // the whole answer has arrived
        failed,   // not an HTTP/1.x answer, malformed framing, too large, or cut short
    };
    enum class Failure { none, malformed, tooLarge, cutShort };

    static constexpr qsizetype headLimit = 64 * 1024;

    explicit HTTPAnswerReader(qint64 bodyLimit);

    // Takes the next bytes of the connection; bytes after a complete answer are ignored.
    State feed(QByteArrayView bytes);
    // The connection has ended: an answer framed by its end is complete, any other is cut short.
    State connectionEnded();

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    // Of the final answer, once its head has arrived.
    int status() const { return m_status; }
    bool hasHead() const { return m_status != 0; }
    // The first field of that name (names match without regard to case), with blanks around its
    // value removed.
    std::optional<QByteArray> header(QByteArrayView name) const;
    const QByteArray& body() const { return m_body; }

private:
    enum class Framing { none, length, chunked, untilEnd };
    enum class Step { more, again };

    Step readHead();
    Step readLengthBody();
    Step readChunked();
    bool takeBody(QByteArrayView bytes);
    void fail(Failure failure);

    qint64 m_bodyLimit;
    State m_state = State::reading;
    Failure m_failure = Failure::none;
    QByteArray m_pending;        // bytes not yet consumed
    qsizetype m_headScanned = 0; // of `m_pending`, looked at for the end of the head
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    Framing m_framing = Framing::none;
    qint64 m_remaining = 0; // of the body, or of the current chunk
    enum class ChunkPart { size, data, dataEnd, trailer } m_chunkPart = ChunkPart::size;
    QByteArray m_body;
};

} // namespace qv
