#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

namespace qv {

// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive: the status line, the
// header fields and the body, framed by "Content-Length", by chunks, or by the end of the
// connection. Up to `interimLimit` interim (1xx) answers are skipped; one more fails the answer. The
// head is never kept beyond `headLimit`, and the trailer of a chunked body counts within that same
// limit, together with the head, however it is split into lines. The body
// is either kept whole but never beyond `bodyLimit` bytes (a larger answer fails as soon as that is
// known, before its bytes are taken in), or, for a reader made by `counting()`, only counted: its
// bytes are dropped as they are fed, of any length, and only an unfinished line of the framing is
// held between two feeds.
class HTTPAnswerReader {
public:
    enum class State {
        reading,  // more bytes are needed
        complete, // the whole answer has arrived
        failed,   // not an HTTP/1.x answer, malformed framing, too large, or cut short
    };
    enum class Failure { none, malformed, tooLarge, cutShort };

    static constexpr qsizetype headLimit = 64 * 1024;
    static constexpr int interimLimit = 8;

    // Keeps the body, up to `bodyLimit` bytes.
    explicit HTTPAnswerReader(qint64 bodyLimit);
    // Counts the body and drops it.
    static HTTPAnswerReader counting();

    // Takes the next bytes of the connection; bytes after a complete answer are ignored.
    State feed(QByteArrayView bytes);
    // The connection has ended. An answer framed by its end is complete only when `peerEnded`: the
    // end is known to be the peer's own (a plain TCP close, or a TLS close after the peer's
    // close_notify), not a cut that anyone on the path could have made. Any other unfinished answer
    // is cut short.
    State connectionEnded(bool peerEnded);

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    // Of the final answer, once its head has arrived.
    int status() const { return m_status; }
    bool hasHead() const { return m_status != 0; }
    // The first field of that name (names match without regard to case), with blanks around its
    // value removed.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The body taken so far; always empty for a counting reader.
    const QByteArray& body() const { return m_body; }
    // Bytes of the final answer's body taken so far, without the framing of chunks.
    qint64 bodyBytes() const { return m_bodyBytes; }

private:
    enum class Framing { none, length, chunked, untilEnd };
    enum class Step { more, again };

    // Each step reads from the start of `input` and moves it past what it took.
    Step readHead(QByteArrayView& input);
    Step readLengthBody(QByteArrayView& input);
    Step readChunked(QByteArrayView& input);
    bool takeBody(QByteArrayView bytes);
    void fail(Failure failure);

    qint64 m_bodyLimit;
    bool m_keepsBody = true;
    State m_state = State::reading;
    Failure m_failure = Failure::none;
    QByteArray m_pending;        // bytes of an unfinished head or line, not yet consumed
    qsizetype m_headScanned = 0; // of the unconsumed bytes, looked at for the end of the head
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    int m_interimAnswers = 0;
    qsizetype m_headBytes = 0; // of the final head, then with the trailer taken so far
    Framing m_framing = Framing::none;
    qint64 m_remaining = 0; // of the body, or of the current chunk
    enum class ChunkPart { size, data, dataEnd, trailer } m_chunkPart = ChunkPart::size;
    QByteArray m_body;
    qint64 m_bodyBytes = 0;
};

} // namespace qv
