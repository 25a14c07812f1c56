/*
 * Talks to the kernel's route netlink one request at a time. exchange opens a fresh socket and
 * sends a header, a fixed message and optional attributes. It passes each answer message to the
 * visitor through walk until the kernel says done, reports an error, or the visitor stops. The
 * socket is closed on every return. walkAttributes and attribute read and build the attribute
 * lists that follow such messages.
 */
#include "Platform/Linux/RouteNetlink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <new>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// Owns a socket descriptor and closes it on every return path; it cannot be copied, so the
// descriptor is closed only once.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Larger than any datagram the kernel sends for a dump (it fills at most 32 KiB), so none is cut.
constexpr std::size_t receiveBufferSize = 65536;

} // namespace

std::expected<void, RouteNetlink::Failure> RouteNetlink::exchange(std::uint16_t type, std::uint16_t flags,
                                                                  QByteArrayView message,
                                                                  QByteArrayView attributes,
                                                                  const Visitor& visit) {
    // Each failure names the stage it happened in, together with an errno value.
    const auto fail = [](Failure::Stage stage, int error) { return std::unexpected(Failure{stage, error}); };
    const Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) {
        return fail(Failure::Stage::request, errno);
    }
    // The kernel answers at once; the limit only guards against a stuck socket.
    const timeval limit{2, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    nlmsghdr header{};
    // The message is padded to netlink alignment and the attributes follow it: a 12-byte ndmsg
    // gives 16 + 12 = 28 bytes without attributes. The buffer starts zeroed, so the padding bytes
    // are zero.
    header.nlmsg_len =
        static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(message.size())) + attributes.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(flags | NLM_F_REQUEST);
    header.nlmsg_seq = 1;
    QByteArray request(static_cast<qsizetype>(header.nlmsg_len), '\0');
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + NLMSG_HDRLEN, message.data(), static_cast<std::size_t>(message.size()));
    if (!attributes.isEmpty()) {
        std::memcpy(request.data() + NLMSG_LENGTH(NLMSG_ALIGN(message.size())), attributes.data(),
                    static_cast<std::size_t>(attributes.size()));
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), request.constData(), static_cast<std::size_t>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        return fail(Failure::Stage::request, errno);
    }

    std::vector<char> buffer;
    try {
        buffer.resize(receiveBufferSize);
    } catch (const std::bad_alloc&) {
        return fail(Failure::Stage::memory, ENOMEM);
    }
    // NLM_F_DUMP is two flag bits; only a request with both bits set is treated as a dump.
    const bool dump = (flags & NLM_F_DUMP) == NLM_F_DUMP;
    // The socket has a two-second receive limit. A recv that waits longer fails with EAGAIN or
    // EWOULDBLOCK and ends the exchange as an answer failure; EINTR only retries.
    for (;;) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Failure::Stage::answer, errno);
        }
        if (received == 0) {
            return fail(Failure::Stage::answer, EPIPE);
        }
        // Each datagram holds whole messages.
        const Walk walked = walk(QByteArrayView(buffer.data(), received), visit);
        switch (walked.end) {
        case Walk::End::failed:
            return fail(Failure::Stage::answer, walked.error);
        case Walk::End::malformed:
            return fail(Failure::Stage::answer, EBADMSG);
        case Walk::End::exhausted:
            // A dump spans several datagrams and ends with NLMSG_DONE, so an exhausted datagram
            // means read on. For any other request, the first datagram is taken as the whole
            // answer.
            if (dump) {
                continue;
            }
            return {};
        // Once the visitor stops, any unread answers are dropped along with the socket.
        case Walk::End::stopped:
        case Walk::End::done:
            return {};
        }
    }
}

RouteNetlink::Walk RouteNetlink::walk(QByteArrayView bytes, const Visitor& visit) {
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto header = readAt<nlmsghdr>(bytes, offset);
        // A length shorter than a header, or one reaching past the bytes received, marks the
        // datagram as malformed.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            return {Walk::End::malformed};
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            return {Walk::End::done};
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            int error = EIO;
            // A negative error field becomes its errno. A short message, a non-negative field, or
            // INT_MIN (which cannot be negated) gives EIO.
            if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                const int answered = readAt<nlmsgerr>(bytes, offset + NLMSG_HDRLEN).error;
                if (answered < 0 && answered != INT_MIN) {
                    error = -answered;
                }
            }
            return {Walk::End::failed, error};
        }
        // The last message of a datagram may lack its alignment padding, so the next offset is
        // capped at the end.
        const std::size_t next = std::min(size, offset + NLMSG_ALIGN(header.nlmsg_len));
        // payload is the bytes after the header up to nlmsg_len; span is the whole message
        // including its padding.
        const Message message{
            header.nlmsg_type,
            bytes.sliced(static_cast<qsizetype>(offset + NLMSG_HDRLEN),
                         static_cast<qsizetype>(header.nlmsg_len - NLMSG_HDRLEN)),
            bytes.sliced(static_cast<qsizetype>(offset), static_cast<qsizetype>(next - offset)),
        };
        if (!visit(message)) {
            return {Walk::End::stopped};
        }
        offset = next;
    }
    // Leftover bytes fewer than a header are ignored.
    return {Walk::End::exhausted};
}

bool RouteNetlink::walkAttributes(
    QByteArrayView bytes, const std::function<bool(std::uint16_t type, QByteArrayView payload)>& visit) {
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t offset = 0;
    // Returns false on a truncated or overlong attribute. A visitor that returns false ends the
    // walk early, with true.
    while (offset < size) {
        if (size - offset < sizeof(rtattr)) {
            return false;
        }
        const auto attribute = readAt<rtattr>(bytes, offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > size - offset) {
            return false;
        }
        if (!visit(attribute.rta_type,
                   bytes.sliced(static_cast<qsizetype>(offset + RTA_LENGTH(0)),
                                static_cast<qsizetype>(attribute.rta_len - RTA_LENGTH(0))))) {
            return true;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return true;
}

// rta_len counts the header and the value, and the array is rounded up to alignment with zero
// padding: a 5-byte value gives rta_len 9 in 12 bytes.
QByteArray RouteNetlink::attribute(std::uint16_t type, QByteArrayView value) {
    rtattr header{};
    header.rta_type = type;
    header.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size()));
    QByteArray bytes(static_cast<qsizetype>(RTA_SPACE(value.size())), '\0');
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + RTA_LENGTH(0), value.data(), static_cast<std::size_t>(value.size()));
    return bytes;
}

} // namespace qv
