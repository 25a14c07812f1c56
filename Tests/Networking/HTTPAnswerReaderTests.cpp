/*
 * Checks HTTPAnswerReader, which is fed response bytes through feed and told through
 * connectionEnded whether the peer ended the connection. It reports reading, complete or failed,
 * the kind of failure, the status, headers, the body and bodyBytes. A reader built with a limit
 * keeps the body up to that many bytes, while counting() counts body bytes without keeping them.
 * The table of cases runs whole and byte by byte, with each kind of reader. A 40 MiB stream tests
 * counting, and a header lookup follows.
 */
#include "Core/Networking/HTTPAnswerReader.h"

#include <gtest/gtest.h>

#include <optional>

namespace qv::test {
namespace {

using State = HTTPAnswerReader::State;
using Failure = HTTPAnswerReader::Failure;

// The kept-body limit: Content-Length 33 is one byte over, as is the hex chunk size 21, and chunks
// 10 and 11 hex add up to 16 + 17 = 33.
constexpr qint64 limit = 32;

// How the connection goes on after the bytes.
enum class End {
    // The test never calls connectionEnded, so a partial answer stays reading.
    open,
    peer, // ended by the peer: a plain TCP close, or a TLS close after the peer's close_notify
    cut,  // ended without the peer's word: a TLS connection closed without close_notify
};

// status and body are checked only when state is complete; failure defaults to none for those
// rows.
struct Case {
    const char* name;
    QByteArray bytes;
    End end;
    State state;
    Failure failure = Failure::none;
    int status = 0;
    QByteArray body = {};
};

// Every answer is read once whole and once a byte at a time: framing must not depend on how the
// bytes happen to arrive. A counting reader must frame each answer the same way, with the same
// count of body bytes, except where only the kept body's limit made it fail.
TEST(HTTPAnswerReader, ReadsEachFramingAndRefusesWhatIsNotHTTP) {
    // Grouped as accepted framings, then malformed answers, then answers over a limit, then
    // answers cut short or still reading. The last groups cover the end of a connection, interim,
    // trailer and status bounds, and transfer codings.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", End::open, State::complete,
         Failure::none, 200, "hello"},
        {"bytes after the body are ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiXYZ", End::open,
         State::complete, Failure::none, 200, "hi"},
        {"chunked with extension and trailer",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: "
         "1\r\n\r\n",
         End::open, State::complete, Failure::none, 201, "abcde"},
        {"transfer encoding wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         End::open, State::complete, Failure::none, 200, "x"},
        {"until the end", "HTTP/1.0 404 Not Found\r\n\r\nnone here", End::peer, State::complete,
         Failure::none, 404, "none here"},
        {"no reason phrase, bare line ends", "HTTP/1.1 410\nContent-Length: 0\n\n", End::open,
         State::complete, Failure::none, 410},
        {"interim answers are skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
         End::open, State::complete, Failure::none, 204},
        {"equal repeated lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\nContent-Length: 1\r\n\r\nx",
         End::open, State::complete, Failure::none, 200, "x"},

        {"garbage status line", "HTTP/1.1 2OO Fine\r\n\r\n", End::open, State::failed, Failure::malformed},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", End::open, State::failed, Failure::malformed},
        {"HTTP/2 preface", "HTTP/2 200\r\n\r\n", End::open, State::failed, Failure::malformed},
        {"protocol change", "HTTP/1.1 101 Switching Protocols\r\n\r\n", End::open, State::failed,
         Failure::malformed},
        {"folded header", "HTTP/1.1 200 OK\r\nA: 1\r\n  2\r\n\r\n", End::open, State::failed,
         Failure::malformed},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", End::open, State::failed,
         Failure::malformed},
        {"lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
         End::open, State::failed, Failure::malformed},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", End::open,
         State::failed, Failure::malformed},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n",
         End::open, State::failed, Failure::malformed},

        {"announced length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 33\r\n\r\n", End::open,
         State::failed, Failure::tooLarge},
        {"chunk over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n21\r\n", End::open,
         State::failed, Failure::tooLarge},
        {"chunks adding up over the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n11\r\n", End::open,
         State::failed, Failure::tooLarge},
        {"body until the end over the limit", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(33, 'x'), End::open,
         State::failed, Failure::tooLarge},
        {"head over its limit", "HTTP/1.1 200 OK\r\nA: " + QByteArray(HTTPAnswerReader::headLimit, 'a'),
         End::open, State::failed, Failure::tooLarge},

        {"nothing before the end", "", End::peer, State::failed, Failure::cutShort},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", End::peer, State::failed, Failure::cutShort},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", End::peer, State::failed,
         Failure::cutShort},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n", End::peer,
         State::failed, Failure::cutShort},
        {"still reading", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", End::open, State::reading},

        // The end of a connection frames a body only when the peer ended it; a framed answer is
        // whole before any end.
        {"until an end that is not the peer's", "HTTP/1.1 200 OK\r\n\r\nall of it", End::cut, State::failed,
         Failure::cutShort},
        {"length before an end that is not the peer's", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         End::cut, State::complete, Failure::none, 200, "ok"},

        // Interim answers, trailers and statuses within bounds.
        {"interim answers up to their limit",
         QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n")
                 .repeated(HTTPAnswerReader::interimLimit) +
             "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
         End::open, State::complete, Failure::none, 200, "x"},
        {"one interim answer too many",
         QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(HTTPAnswerReader::interimLimit + 1) +
             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
         End::open, State::failed, Failure::malformed},
        {"many trailer lines within the head's limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n" +
             QByteArray("T: 1\r\n").repeated(1000) + "\r\n",
         End::open, State::complete, Failure::none, 200, "x"},
        {"trailer lines over the head's limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
             QByteArray("T: 1\r\n").repeated(HTTPAnswerReader::headLimit / 6),
         End::open, State::failed, Failure::tooLarge},
        {"highest status", "HTTP/1.1 599 Odd\r\nContent-Length: 0\r\n\r\n", End::open, State::complete,
         Failure::none, 599},
        {"status above 599", "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n", End::open, State::failed,
         Failure::malformed},
        {"status below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n", End::open, State::failed,
         Failure::malformed},

        // Chunks frame the body only when "chunked" is the last coding of all the fields.
        {"chunked last across two fields",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\ntransfer-encoding: "
         "Chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         End::open, State::complete, Failure::none, 200, "z"},
        {"chunked first, another coding last",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
         End::peer, State::complete, Failure::none, 200, "0\r\n\r\n"},
        {"a coding that only ends in chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", End::peer, State::complete,
         Failure::none, 200, "0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Run 0 feeds whole to a limited reader, run 1 byte by byte to a limited reader, run 2
        // whole to a counting reader, and run 3 byte by byte to a counting reader.
        for (const int run : {0, 1, 2, 3}) {
            const bool bytewise = run % 2 == 1;
            const bool counting = run >= 2;
            // A counting reader keeps no body, so only head-limit cases still fail with tooLarge
            // there. For example, Content-Length 33 is skipped. Trailer lines over the head's
            // limit are kept, because headLimit/6 repeats of the 6-byte "T: 1\r\n" plus the prefix
            // reach headLimit.
            if (counting && c.failure == Failure::tooLarge && c.bytes.size() < HTTPAnswerReader::headLimit) {
                continue;
            }
            SCOPED_TRACE(testing::Message()
                         << c.name << (bytewise ? " (byte by byte)" : "") << (counting ? " (counting)" : ""));
            HTTPAnswerReader reader = counting ? HTTPAnswerReader::counting() : HTTPAnswerReader(limit);
            if (bytewise) {
                for (qsizetype i = 0; i < c.bytes.size(); ++i) {
                    // One-byte slices force every line end, length and chunk size to be carried
                    // across calls to feed.
                    reader.feed(QByteArrayView(c.bytes).sliced(i, 1));
                }
            } else {
                reader.feed(c.bytes);
            }
            // true means the peer ended the connection and false means it was cut; a body that
            // runs until the end is complete only after a peer end.
            if (c.end != End::open) {
                reader.connectionEnded(c.end == End::peer);
            }
            // ASSERT stops the whole test at the first wrong state, because the status and body
            // checks would mean nothing after it.
            ASSERT_EQ(reader.state(), c.state);
            EXPECT_EQ(reader.failure(), c.failure);
            if (c.state == State::complete) {
                EXPECT_EQ(reader.status(), c.status);
                // A counting reader hands back an empty body but the same bodyBytes; "bytes after
                // the body are ignored" counts 2, not 5.
                EXPECT_EQ(reader.body(), counting ? QByteArray() : c.body);
                EXPECT_EQ(reader.bodyBytes(), c.body.size());
            }
        }
    }
}

// A download's body is counted as it streams through, however large, and never kept; the framing
// around it may be split anywhere between two reads.
TEST(HTTPAnswerReader, CountsBodiesOfAnyLengthWithoutKeepingThem) {
    // 40 MiB is 41943040 bytes, sent as 160 blocks of 262144; the chunk size 40000 hex is also
    // 262144, so each block is exactly one chunk.
    constexpr qint64 bodyLength = 40 * 1024 * 1024;
    const QByteArray block(256 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray chunkLine; // before every block, for a chunked body
        QByteArray end;       // after the last block
    };
    const Case cases[] = {
        {"length",
         "HTTP/1.1 206 Partial Content\r\nContent-Length: " + QByteArray::number(bodyLength) + "\r\n\r\n",
         {},
         {}},
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "40000\r\n", "0\r\n\r\n"},
        {"until the end", "HTTP/1.1 200 OK\r\n\r\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPAnswerReader reader = HTTPAnswerReader::counting();
        // The head arrives split in two, and every chunk's line end and size line in one piece of
        // their own, after the chunk's bytes.
        reader.feed(QByteArrayView(c.head).first(10));
        reader.feed(QByteArrayView(c.head).sliced(10));
        for (qint64 sent = 0; sent < bodyLength; sent += block.size()) {
            if (!c.chunkLine.isEmpty()) {
                // The first chunk's size line arrives alone; each later one arrives with the CRLF
                // that closes the previous chunk's data.
                reader.feed(sent == 0 ? QByteArray(c.chunkLine) : "\r\n" + c.chunkLine);
            }
            const State state = reader.feed(block);
            // The last block may finish a length-framed body, so the state is not asserted after
            // it.
            if (sent + block.size() < bodyLength) {
                ASSERT_EQ(state, State::reading);
            }
        }
        if (!c.chunkLine.isEmpty()) {
            // Closes the last chunk, then sends the zero chunk and the empty trailer.
            reader.feed("\r\n" + c.end);
        }
        // Only the until-the-end case has neither a length nor a closing chunk; it stays reading
        // until the peer ends the connection.
        if (!c.head.contains("Content-Length") && c.end.isEmpty()) {
            EXPECT_EQ(reader.state(), State::reading);
            reader.connectionEnded(true);
        }
        EXPECT_EQ(reader.state(), State::complete);
        // All 41943040 bytes are counted while none are kept.
        EXPECT_EQ(reader.bodyBytes(), bodyLength);
        EXPECT_TRUE(reader.body().isEmpty());
    }
}

TEST(HTTPAnswerReader, HeaderNamesMatchWithoutCaseAndTheFirstCounts) {
    HTTPAnswerReader reader(limit);
    // Two Retry-After fields differ in case and value; the first, with its padding trimmed, is the
    // one returned.
    reader.feed("HTTP/1.1 429 Too Many\r\nretry-after:  60 \r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(reader.state(), State::complete);
    EXPECT_EQ(reader.header("Retry-After"), QByteArray("60"));
    // A header that is absent gives nullopt rather than an empty value.
    EXPECT_EQ(reader.header("X-Missing"), std::nullopt);
}

} // namespace
} // namespace qv::test
