#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>

namespace qv {

// Asks the kernel's routing netlink (NETLINK_ROUTE) one question and hands over its answer message
// by message, and walks such messages and their attributes in bytes already received. Every walk
// reads only inside the bytes it is given: a length that does not fit ends it.
class RouteNetlink {
public:
    // One message of an answer: its type (RTM_NEWLINK, ...), the bytes after its header up to the
    // length the header gives, and the whole message as it stands among the others (header, payload
    // and the padding that aligns the next message, cut at the end of the bytes).
    struct Message {
        std::uint16_t type = 0;
        QByteArrayView payload;
        QByteArrayView span;
    };

    // Returns false to end the walk or the exchange early.
    using Visitor = std::function<bool(const Message&)>;

    // Where an exchange failed, with the errno: opening the socket or sending the request
    // (`request`), memory for the answer (`memory`), or receiving it, the kernel's error answer and
    // a malformed answer (EBADMSG) included (`answer`).
    struct Failure {
        enum class Stage { request, memory, answer };
        Stage stage = Stage::request;
        int error = 0;
    };

    // How a walk over messages ended.
    struct Walk {
        enum class End {
            exhausted, // no whole message header left
            stopped,   // the visitor asked to stop
            done,      // NLMSG_DONE
            failed,    // NLMSG_ERROR; `error` holds its errno
            malformed, // a message length below a header or past the end
        };
        End end = End::exhausted;
        int error = 0;
    };

    // Sends a request of `type` with `flags` (NLM_F_REQUEST is added) whose payload is `message`
    // (the fixed part: ifinfomsg, rtmsg, ndmsg, ...) followed by `attributes`, and visits the
    // answer's messages. With NLM_F_DUMP the answer runs until NLMSG_DONE over as many datagrams
    // as it takes; otherwise it is the first datagram. Reads the network namespace of the calling
    // thread and blocks it: each receive waits at most two seconds.
    static std::expected<void, Failure> exchange(std::uint16_t type, std::uint16_t flags,
                                                 QByteArrayView message, QByteArrayView attributes,
                                                 const Visitor& visit);

    // Visits the messages of `bytes` until one of the ends above. NLMSG_DONE and NLMSG_ERROR are
    // not visited; an error message too short to hold its errno, or holding none, fails with EIO.
    static Walk walk(QByteArrayView bytes, const Visitor& visit);

    // Visits the attributes of `bytes` (type and payload) until `visit` returns false. Returns
    // false when bytes are left that do not hold a whole attribute (a length below an attribute
    // header, past the end, or fewer bytes than a header); those bytes are not read.
    static bool walkAttributes(QByteArrayView bytes,
                               const std::function<bool(std::uint16_t type, QByteArrayView payload)>& visit);

    // One attribute: its header, `value` and the padding that aligns the next attribute.
    static QByteArray attribute(std::uint16_t type, QByteArrayView value);

    // The bytes of a plain struct, for `exchange`'s fixed part.
    template <typename T>
    static QByteArrayView bytesOf(const T& value) {
        return {reinterpret_cast<const char*>(&value), static_cast<qsizetype>(sizeof(T))};
    }

    // A value of type T read from `bytes` at `offset`; the caller makes sure it fits.
    template <typename T>
    static T readAt(QByteArrayView bytes, std::size_t offset) {
        T value{};
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
};

} // namespace qv
