#include "Core/Utilities/LinkFacts.h"

#include "Platform/Linux/RouteNetlink.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>

namespace qv {

namespace {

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

// The kind inside the payload of an IFLA_LINKINFO attribute.
QString kindIn(QByteArrayView linkInfo) {
    QString kind;
    RouteNetlink::walkAttributes(linkInfo, [&](std::uint16_t type, QByteArrayView payload) {
        if (type != IFLA_INFO_KIND) {
            return true;
        }
        kind = QString::fromLatin1(
            payload.data(),
            static_cast<qsizetype>(strnlen(payload.data(), static_cast<std::size_t>(payload.size()))));
        return false;
    });
    return kind;
}

// The facts of an RTM_NEWLINK message, but for the device; nothing for any other message.
std::optional<LinkFacts> factsIn(const RouteNetlink::Message& message) {
    if (message.type != RTM_NEWLINK || static_cast<std::size_t>(message.payload.size()) < sizeof(ifinfomsg)) {
        return std::nullopt;
    }
    const auto link = RouteNetlink::readAt<ifinfomsg>(message.payload, 0);
    LinkFacts facts;
    facts.hardwareType = link.ifi_type;
    facts.flags = link.ifi_flags;
    RouteNetlink::walkAttributes(message.payload.sliced(NLMSG_ALIGN(sizeof(ifinfomsg))),
                                 [&](std::uint16_t type, QByteArrayView payload) {
                                     if (type == IFLA_LINKINFO) {
                                         facts.kind = kindIn(payload);
                                     }
                                     return true;
                                 });
    return facts;
}

} // namespace

std::optional<LinkFacts> LinkFacts::read(const QString& name, const QString& sysfsNetRoot) {
    const QByteArray wanted = name.toUtf8();
    if (wanted.isEmpty() || wanted.size() >= IFNAMSIZ || name.contains(u'/')) {
        return std::nullopt;
    }
    // RTM_GETLINK for one link named by IFLA_IFNAME (with its closing NUL); the answer's first
    // message is the link's RTM_NEWLINK, or the kernel's error.
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    std::optional<LinkFacts> facts;
    RouteNetlink::exchange(
        RTM_GETLINK, 0, RouteNetlink::bytesOf(request),
        RouteNetlink::attribute(IFLA_IFNAME, QByteArrayView(wanted.constData(), wanted.size() + 1)),
        [&](const RouteNetlink::Message& message) {
            facts = factsIn(message);
            return false;
        });
    if (!facts) {
        return std::nullopt;
    }
    facts->hasDevice = QFileInfo::exists(sysfsNetRoot + u'/' + name + QStringLiteral("/device"));
    return facts;
}

LinkReach LinkFacts::reach() const {
    if ((flags & IFF_POINTOPOINT) || isTunnelKind(kind) || (hardwareType != ARPHRD_ETHER && !hasDevice)) {
        return LinkReach::tunnel;
    }
    return hasDevice ? LinkReach::physical : LinkReach::local;
}

} // namespace qv
