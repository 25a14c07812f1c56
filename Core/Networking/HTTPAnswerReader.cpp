#include "Core/Networking/HTTPAnswerReader.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace qv {

namespace {

// A body larger than this gets room for the largest one (see takeBody).
constexpr qsizetype smallBody = 64 * 1024;
// The longest status line or chunk line taken.
constexpr qsizetype lineLimit = 4096;

bool isDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "HTTP/1.x NNN" optionally followed by a space and a reason, with a status from 100 to 599; the
// status, or nothing.
std::optional<int> statusOf(QByteArrayView line) {
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigits(line.sliced(7, 1)) || line[8] != ' ' ||
        !isDigits(line.sliced(9, 3)) || (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    const int status = line.sliced(9, 3).toInt();
    if (status < 100 || status > 599) {
        return std::nullopt;
    }
    return status;
}

// Whether the last transfer coding named across every "Transfer-Encoding" field is exactly
// "chunked": only then do chunks frame the body.
bool isChunked(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QByteArray last;
    for (const auto& [name, value] : headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& coding : value.split(',')) {
            const QByteArray trimmed = coding.trimmed();
            if (!trimmed.isEmpty()) {
                last = trimmed;
            }
        }
    }
    return last.compare("chunked", Qt::CaseInsensitive) == 0;
}

// The line at the start of `bytes` without its line end, and the length taken with the line end;
// nothing when the line has not ended yet.
std::optional<std::pair<QByteArrayView, qsizetype>> firstLine(QByteArrayView bytes) {
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        return std::nullopt;
    }
    QByteArrayView line = bytes.first(end);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return std::pair{line, end + 1};
}

} // namespace

HTTPAnswerReader::HTTPAnswerReader(qint64 bodyLimit)
    : m_bodyLimit(bodyLimit) {
}

HTTPAnswerReader HTTPAnswerReader::counting() {
    HTTPAnswerReader reader(std::numeric_limits<qint64>::max());
    reader.m_keepsBody = false;
    return reader;
}

HTTPAnswerReader::State HTTPAnswerReader::feed(QByteArrayView bytes) {
    if (m_state != State::reading) {
        return m_state;
    }
    // The bytes are read where they are; only an unfinished head or line from the last feed is
    // joined with them first.
    QByteArray joined;
    QByteArrayView input = bytes;
    if (!m_pending.isEmpty()) {
        joined = std::exchange(m_pending, QByteArray());
        joined.append(bytes);
        input = joined;
    }
    for (;;) {
        Step step = Step::more;
        if (!hasHead()) {
            step = readHead(input);
        } else {
            switch (m_framing) {
            case Framing::none:
                m_state = State::complete;
                break;
            case Framing::length:
                step = readLengthBody(input);
                break;
            case Framing::chunked:
                step = readChunked(input);
                break;
            case Framing::untilEnd:
                takeBody(input);
                input = {};
                break;
            }
        }
        if (m_state != State::reading || step == Step::more) {
            break;
        }
    }
    // Bytes after a complete answer belong to no answer of this exchange.
    if (m_state == State::reading && !input.isEmpty()) {
        m_pending = input.toByteArray();
    }
    return m_state;
}

HTTPAnswerReader::State HTTPAnswerReader::connectionEnded(bool peerEnded) {
    if (m_state == State::reading) {
        if (hasHead() && m_framing == Framing::untilEnd && peerEnded) {
            m_state = State::complete;
        } else {
            fail(Failure::cutShort);
        }
    }
    return m_state;
}

std::optional<QByteArray> HTTPAnswerReader::header(QByteArrayView name) const {
    for (const auto& [fieldName, value] : m_headers) {
        if (QByteArrayView(fieldName).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HTTPAnswerReader::Step HTTPAnswerReader::readHead(QByteArrayView& input) {
    // The status line is judged as soon as it is there, so that no answer waits for more bytes
    // after a line that is no HTTP.
    const auto statusLine = firstLine(input);
    if (!statusLine) {
        if (input.size() > lineLimit) {
            fail(Failure::malformed);
        }
        return Step::more;
    }
    const std::optional<int> status = statusOf(statusLine->first);
    if (!status) {
        fail(Failure::malformed);
        return Step::more;
    }
    // Wait for the empty line that ends the head; bytes looked at before are not looked at again.
    const qsizetype size = input.size();
    qsizetype headEnd = -1;
    qsizetype lineEnd = input.indexOf('\n', m_headScanned);
    while (lineEnd >= 0) {
        qsizetype next = lineEnd + 1;
        if (next < size && input[next] == '\r') {
            ++next;
        }
        if (next >= size) {
            break; // whether an empty line follows is not known yet
        }
        if (input[next] == '\n') {
            headEnd = next + 1;
            break;
        }
        lineEnd = input.indexOf('\n', lineEnd + 1);
    }
    m_headScanned = lineEnd >= 0 ? lineEnd : size;
    if (headEnd < 0 || headEnd > headLimit) {
        if (std::max(headEnd, size) > headLimit) {
            fail(Failure::tooLarge);
        }
        return Step::more;
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    qsizetype at = statusLine->second;
    for (;;) {
        const auto line = firstLine(input.first(headEnd).sliced(at));
        at += line->second;
        if (line->first.isEmpty()) {
            break;
        }
        const qsizetype colon = line->first.indexOf(':');
        const QByteArrayView name = colon > 0 ? line->first.first(colon) : QByteArrayView();
        // A folded line or a name with blanks in it is no field of HTTP/1.1.
        if (name.isEmpty() || name.contains(' ') || name.contains('\t')) {
            fail(Failure::malformed);
            return Step::more;
        }
        headers.append({name.toByteArray(), line->first.sliced(colon + 1).trimmed().toByteArray()});
    }
    m_headScanned = 0;
    input = input.sliced(at);
    if (*status < 200) {
        // No protocol change was asked for, and a peer that sends interim answers without end
        // never answers.
        if (*status == 101 || ++m_interimAnswers > interimLimit) {
            fail(Failure::malformed);
            return Step::more;
        }
        return Step::again; // an interim answer; the final one follows
    }
    m_status = *status;
    m_headers = std::move(headers);
    m_headBytes = at;

    const std::optional<QByteArray> transferEncoding = header("Transfer-Encoding");
    const std::optional<QByteArray> contentLength = header("Content-Length");
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::none;
    } else if (transferEncoding) {
        // A body of any other coding ends with the connection.
        m_framing = isChunked(m_headers) ? Framing::chunked : Framing::untilEnd;
    } else if (contentLength) {
        std::optional<qint64> length;
        for (const auto& [fieldName, value] : std::as_const(m_headers)) {
            if (fieldName.compare("Content-Length", Qt::CaseInsensitive) != 0) {
                continue;
            }
            for (const QByteArray& part : value.split(',')) {
                const QByteArray digits = part.trimmed();
                bool valid = isDigits(digits) && digits.size() <= 18;
                const qint64 parsed = valid ? digits.toLongLong(&valid) : -1;
                if (!valid || (length && *length != parsed)) {
                    fail(Failure::malformed);
                    return Step::more;
                }
                length = parsed;
            }
        }
        if (*length > m_bodyLimit) {
            fail(Failure::tooLarge);
            return Step::more;
        }
        m_framing = *length == 0 ? Framing::none : Framing::length;
        if (m_keepsBody) {
            m_body.reserve(*length);
        }
        m_remaining = *length;
    } else {
        m_framing = Framing::untilEnd;
    }
    return Step::again;
}

HTTPAnswerReader::Step HTTPAnswerReader::readLengthBody(QByteArrayView& input) {
    const qint64 take = std::min<qint64>(m_remaining, input.size());
    if (!takeBody(input.first(take))) {
        return Step::more;
    }
    input = input.sliced(take);
    m_remaining -= take;
    if (m_remaining == 0) {
        m_state = State::complete;
    }
    return Step::more;
}

HTTPAnswerReader::Step HTTPAnswerReader::readChunked(QByteArrayView& input) {
    switch (m_chunkPart) {
    case ChunkPart::size: {
        const auto line = firstLine(input);
        if (!line) {
            if (input.size() > lineLimit) {
                fail(Failure::malformed);
            }
            return Step::more;
        }
        const qsizetype extension = line->first.indexOf(';');
        const QByteArrayView digits = (extension < 0 ? line->first : line->first.first(extension)).trimmed();
        bool valid =
            !digits.isEmpty() && digits.size() <= 15 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(uchar(c)); });
        const qint64 size = valid ? digits.toLongLong(&valid, 16) : -1;
        if (!valid) {
            fail(Failure::malformed);
            return Step::more;
        }
        input = input.sliced(line->second);
        if (size == 0) {
            m_chunkPart = ChunkPart::trailer;
        } else if (size > m_bodyLimit - m_bodyBytes) {
            fail(Failure::tooLarge);
            return Step::more;
        } else {
            m_remaining = size;
            m_chunkPart = ChunkPart::data;
        }
        return Step::again;
    }
    case ChunkPart::data: {
        const qint64 take = std::min<qint64>(m_remaining, input.size());
        if (!takeBody(input.first(take))) {
            return Step::more;
        }
        input = input.sliced(take);
        m_remaining -= take;
        if (m_remaining > 0) {
            return Step::more;
        }
        m_chunkPart = ChunkPart::dataEnd;
        return Step::again;
    }
    case ChunkPart::dataEnd: {
        const auto line = firstLine(input);
        if (!line) {
            if (input.size() > 2) {
                fail(Failure::malformed);
            }
            return Step::more;
        }
        if (!line->first.isEmpty()) {
            fail(Failure::malformed);
            return Step::more;
        }
        input = input.sliced(line->second);
        m_chunkPart = ChunkPart::size;
        return Step::again;
    }
    case ChunkPart::trailer: {
        // The trailer is a head after the body: it counts within the head's limit.
        const auto line = firstLine(input);
        const qsizetype taken = line ? line->second : input.size();
        if (taken > headLimit - m_headBytes) {
            fail(Failure::tooLarge);
            return Step::more;
        }
        if (!line) {
            if (input.size() > lineLimit) {
                fail(Failure::malformed);
            }
            return Step::more;
        }
        m_headBytes += line->second;
        const bool last = line->first.isEmpty();
        input = input.sliced(line->second);
        if (last) {
            m_state = State::complete;
            return Step::more;
        }
        return Step::again;
    }
    }
    return Step::more;
}

bool HTTPAnswerReader::takeBody(QByteArrayView bytes) {
    if (bytes.size() > m_bodyLimit - m_bodyBytes) {
        fail(Failure::tooLarge);
        return false;
    }
    m_bodyBytes += bytes.size();
    if (!m_keepsBody) {
        return true;
    }
    if (m_body.size() + bytes.size() > m_body.capacity() && m_body.size() + bytes.size() > smallBody) {
        // Room for the largest body at once: growing step by step would copy it, and for a moment
        // hold it twice. Pages not written to take no memory.
        m_body.reserve(m_bodyLimit);
    }
    m_body.append(bytes);
    return true;
}

void HTTPAnswerReader::fail(Failure failure) {
    m_state = State::failed;
    m_failure = failure;
    m_pending.clear();
    m_body.clear();
}

} // namespace qv
