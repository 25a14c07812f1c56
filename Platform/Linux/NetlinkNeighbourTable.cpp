#include "Platform/NeighbourTable.h"

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qv {

namespace {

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

} // namespace

std::expected<QByteArray, int> NeighbourTable::dumpIPv4() {
    const Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) {
        return std::unexpected(errno);
    }
    // The kernel answers a dump at once; the limit only guards against a stuck socket.
    const timeval limit{2, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    struct Request {
        nlmsghdr header;
        ndmsg message;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ndm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        return std::unexpected(errno);
    }

    QByteArray dump;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (;;) {
        const ssize_t received =
            ::recv(socket.get(), chunk.data(), static_cast<std::size_t>(chunk.size()), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (received == 0) {
            return std::unexpected(EIO);
        }
        if (static_cast<std::size_t>(dump.size()) + static_cast<std::size_t>(received) > maximumDumpLength) {
            return std::unexpected(EMSGSIZE);
        }
        dump.append(chunk.constData(), received);
        // Each datagram holds whole messages; the dump ends with NLMSG_DONE or an error message.
        std::size_t offset = 0;
        const auto size = static_cast<std::size_t>(received);
        while (size - offset >= sizeof(nlmsghdr)) {
            nlmsghdr header{};
            std::memcpy(&header, chunk.constData() + offset, sizeof(header));
            if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
                return std::unexpected(EBADMSG);
            }
            if (header.nlmsg_type == NLMSG_DONE) {
                return dump;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr failure{};
                if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    std::memcpy(&failure, chunk.constData() + offset + NLMSG_HDRLEN, sizeof(failure));
                }
                return std::unexpected(failure.error != 0 ? -failure.error : EIO);
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

} // namespace qv
