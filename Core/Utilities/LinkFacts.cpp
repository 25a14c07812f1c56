#include "Core/Utilities/LinkFacts.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

namespace {

template <typename T>
T readAt(const char* bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// Kinds of virtual links that carry traffic away from the local network (VPNs and tunnels), or
// nowhere at all (dummy): none of them is the home network, whatever its routes say.
bool isTunnelKind(const QString& kind) {
    static constexpr std::array<QStringView, 23> kinds{
        u"tun",    u"wireguard", u"ppp",       u"dummy",  u"ipip",      u"ip6tnl", u"sit",   u"gre",
        u"gretap", u"ip6gre",    u"ip6gretap", u"erspan", u"ip6erspan", u"vti",    u"vti6",  u"xfrm",
        u"geneve", u"vxlan",     u"bareudp",   u"gtp",    u"ovpn",      u"amt",    u"nlmon",
    };
    return std::find(kinds.begin(), kinds.end(), QStringView(kind)) != kinds.end();
}

// The kind inside an IFLA_LINKINFO attribute's payload [start, end).
QString kindIn(const char* bytes, std::size_t start, std::size_t end) {
    std::size_t offset = start;
    while (end - offset >= sizeof(rtattr)) {
        const auto attribute = readAt<rtattr>(bytes, offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - offset) {
            break;
        }
        if (attribute.rta_type == IFLA_INFO_KIND) {
            const char* text = bytes + offset + RTA_LENGTH(0);
            const std::size_t length = attribute.rta_len - RTA_LENGTH(0);
            return QString::fromLatin1(text, static_cast<qsizetype>(strnlen(text, length)));
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return {};
}

} // namespace

std::optional<LinkFacts> LinkFacts::read(const QString& name, const QString& sysfsNetRoot) {
    const QByteArray wanted = name.toUtf8();
    if (wanted.isEmpty() || wanted.size() >= IFNAMSIZ || name.contains(u'/')) {
        return std::nullopt;
    }
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    // RTM_GETLINK for one link named by IFLA_IFNAME.
    struct {
        nlmsghdr header;
        ifinfomsg link;
        char attributes[RTA_SPACE(IFNAMSIZ)];
    } request{};
    auto* attribute = reinterpret_cast<rtattr*>(request.attributes);
    attribute->rta_type = IFLA_IFNAME;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(wanted.size() + 1));
    std::memcpy(RTA_DATA(attribute), wanted.constData(), static_cast<std::size_t>(wanted.size()));
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(attribute->rta_len);
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
        return std::nullopt;
    }
    std::array<char, 32768> buffer{};
    ssize_t received = -1;
    do {
        received = recv(fd, buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    if (received < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(ifinfomsg)))) {
        return std::nullopt;
    }
    const auto header = readAt<nlmsghdr>(buffer.data(), 0);
    if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len > static_cast<std::size_t>(received) ||
        header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return std::nullopt;
    }
    const auto link = readAt<ifinfomsg>(buffer.data(), NLMSG_HDRLEN);
    LinkFacts facts;
    facts.hardwareType = link.ifi_type;
    facts.flags = link.ifi_flags;
    std::size_t offset = NLMSG_LENGTH(sizeof(ifinfomsg));
    const std::size_t end = header.nlmsg_len;
    while (end - offset >= sizeof(rtattr)) {
        const auto next = readAt<rtattr>(buffer.data(), offset);
        if (next.rta_len < sizeof(rtattr) || next.rta_len > end - offset) {
            break;
        }
        if (next.rta_type == IFLA_LINKINFO) {
            facts.kind = kindIn(buffer.data(), offset + RTA_LENGTH(0), offset + next.rta_len);
        }
        offset += RTA_ALIGN(next.rta_len);
    }
    facts.hasDevice = QFileInfo::exists(sysfsNetRoot + u'/' + name + QStringLiteral("/device"));
    return facts;
}

LinkReach LinkFacts::reach() const {
    if ((flags & IFF_POINTOPOINT) || isTunnelKind(kind) || (hardwareType != ARPHRD_ETHER && !hasDevice)) {
        return LinkReach::tunnel;
    }
    return hasDevice ? LinkReach::physical : LinkReach::local;
}

} // namespace qv
