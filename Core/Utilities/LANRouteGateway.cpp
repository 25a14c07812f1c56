#include "Core/Utilities/LANRouteGateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

namespace {

template <typename T>
T readAt(QByteArrayView bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// What one route message says, as far as the walks need it.
struct RouteFacts {
    std::uint8_t family = 0;
    std::uint8_t destinationLength = 0;
    std::uint32_t table = 0;
    std::uint32_t flags = 0;
    std::uint32_t outputIndex = 0;
    std::uint32_t metric = 0;
    std::optional<QByteArrayView> destination;
    std::optional<QByteArrayView> gateway;
    int gatewayFamily = AF_UNSPEC;
};

// Reads the attributes of the route message spanning [start, end). Nothing when an attribute does
// not fit inside the message.
std::optional<RouteFacts> parseRoute(QByteArrayView bytes, std::size_t start, std::size_t end) {
    RouteFacts facts;
    const auto header = readAt<rtmsg>(bytes, start + sizeof(nlmsghdr));
    facts.family = header.rtm_family;
    facts.destinationLength = header.rtm_dst_len;
    facts.table = header.rtm_table;
    facts.flags = header.rtm_flags;
    std::size_t offset = start + LANRouteGateway::routeHeaderLength;
    while (offset < end) {
        if (end - offset < sizeof(rtattr)) {
            return std::nullopt;
        }
        const auto attribute = readAt<rtattr>(bytes, offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - offset) {
            return std::nullopt;
        }
        const QByteArrayView payload =
            bytes.sliced(offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        switch (attribute.rta_type) {
        case RTA_TABLE:
            if (payload.size() >= 4) {
                facts.table = readAt<std::uint32_t>(payload, 0);
            }
            break;
        case RTA_DST:
            facts.destination = payload;
            break;
        case RTA_OIF:
            if (payload.size() >= 4) {
                facts.outputIndex = readAt<std::uint32_t>(payload, 0);
            }
            break;
        case RTA_PRIORITY:
            if (payload.size() >= 4) {
                facts.metric = readAt<std::uint32_t>(payload, 0);
            }
            break;
        case RTA_GATEWAY:
            facts.gateway = payload;
            facts.gatewayFamily = facts.family;
            break;
        case RTA_VIA:
            if (payload.size() >= 2) {
                facts.gatewayFamily = readAt<std::uint16_t>(payload, 0);
                facts.gateway = payload.sliced(2);
            }
            break;
        case RTA_MULTIPATH:
            // The first next hop stands for the route: its interface and its gateway.
            if (payload.size() >= static_cast<qsizetype>(sizeof(rtnexthop))) {
                const auto hop = readAt<rtnexthop>(payload, 0);
                if (hop.rtnh_len >= sizeof(rtnexthop) && hop.rtnh_len <= payload.size()) {
                    if (facts.outputIndex == 0) {
                        facts.outputIndex = static_cast<std::uint32_t>(hop.rtnh_ifindex);
                    }
                    std::size_t inner = RTNH_ALIGN(sizeof(rtnexthop));
                    while (inner + sizeof(rtattr) <= hop.rtnh_len) {
                        const auto nested = readAt<rtattr>(payload, inner);
                        if (nested.rta_len < sizeof(rtattr) || nested.rta_len > hop.rtnh_len - inner) {
                            break;
                        }
                        if (nested.rta_type == RTA_GATEWAY && !facts.gateway) {
                            facts.gateway =
                                payload.sliced(inner + RTA_LENGTH(0), nested.rta_len - RTA_LENGTH(0));
                            facts.gatewayFamily = facts.family;
                        }
                        inner += RTA_ALIGN(nested.rta_len);
                    }
                }
            }
            break;
        default:
            break;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return facts;
}

bool isMainTableDefault(const RouteFacts& facts) {
    if (facts.table != RT_TABLE_MAIN || facts.destinationLength != 0) {
        return false;
    }
    if (!facts.destination) {
        return true;
    }
    for (const char byte : *facts.destination) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

// Visits every route message of a dump: `visit(facts)` for a well-formed one, `malformed()` for one
// whose attributes do not fit. Returns false when a broken message length ended the walk.
template <typename Visit, typename Malformed>
bool walkRoutes(QByteArrayView bytes, Visit&& visit, Malformed&& malformed) {
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto header = readAt<nlmsghdr>(bytes, offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            return false;
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            return true;
        }
        const std::size_t end = offset + header.nlmsg_len;
        if (header.nlmsg_type == RTM_NEWROUTE) {
            if (header.nlmsg_len < LANRouteGateway::routeHeaderLength) {
                malformed(true);
            } else if (const auto facts = parseRoute(bytes, offset, end)) {
                visit(*facts);
            } else {
                malformed(true);
            }
        }
        offset = std::min(size, offset + NLMSG_ALIGN(header.nlmsg_len));
    }
    return true;
}

QString text(const std::optional<QString>& name) {
    return name.value_or(QStringLiteral("none"));
}

} // namespace

std::optional<QString> QVIPv4String(int family, QByteArrayView address) {
    if (family != AF_INET || address.size() != 4) {
        return std::nullopt;
    }
    char buffer[16] = {};
    if (!inet_ntop(AF_INET, address.data(), buffer, sizeof(buffer))) {
        return std::nullopt;
    }
    return QString::fromLatin1(buffer);
}

std::optional<QString> LANRouteGateway::interfaceNameForIndex(std::uint32_t index) {
    if (index == 0) {
        return std::nullopt;
    }
    char buffer[IF_NAMESIZE] = {};
    if (!if_indextoname(index, buffer)) {
        return std::nullopt;
    }
    return QString::fromUtf8(buffer);
}

std::vector<DefaultRoute> LANRouteGateway::defaultRoutes(QByteArrayView dump, const InterfaceNamer& namer) {
    std::vector<DefaultRoute> routes;
    walkRoutes(
        dump,
        [&](const RouteFacts& facts) {
            if (isMainTableDefault(facts)) {
                routes.push_back({facts.outputIndex != 0 ? namer(facts.outputIndex) : std::nullopt,
                                  facts.metric, (facts.flags & RTNH_F_LINKDOWN) != 0});
            }
        },
        [](bool) {});
    return routes;
}

GatewayLookupResult LANRouteGateway::lookup(const QString& interfaceName,
                                            const std::expected<RouteDump, RouteDumpFailure>& dump,
                                            const InterfaceNamer& namer) {
    const auto fail = [](QString reason) { return GatewayLookupResult{std::nullopt, std::move(reason)}; };
    if (interfaceName.isEmpty()) {
        return fail(QStringLiteral("empty_interface"));
    }
    if (!dump) {
        switch (dump.error().stage) {
        case RouteDumpFailure::Stage::size:
            return fail(QStringLiteral("sysctl_size_failed errno=%1 interface=%2")
                            .arg(dump.error().error)
                            .arg(interfaceName));
        case RouteDumpFailure::Stage::read:
            return fail(QStringLiteral("sysctl_read_failed errno=%1 interface=%2")
                            .arg(dump.error().error)
                            .arg(interfaceName));
        case RouteDumpFailure::Stage::allocation:
            return fail(QStringLiteral("malloc_failed"));
        }
    }
    const std::size_t length = dump->length;
    if (length == 0) {
        return fail(QStringLiteral("sysctl_empty interface=%1").arg(interfaceName));
    }
    if (length > maximumDumpLength) {
        return fail(QStringLiteral("sysctl_too_large len=%1 interface=%2").arg(length).arg(interfaceName));
    }

    unsigned long messages = 0;
    unsigned long defaults = 0;
    unsigned long malformed = 0;
    unsigned long mismatches = 0;
    unsigned long notIPv4 = 0;
    long lastFamily = -1;
    std::optional<QString> lastRouteInterface;
    std::optional<QString> gateway;
    QString success;

    const QByteArrayView bytes = dump->bytes;
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t offset = 0;
    while (!gateway && size - offset >= sizeof(nlmsghdr)) {
        const auto header = readAt<nlmsghdr>(bytes, offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            ++malformed;
            break;
        }
        if (header.nlmsg_type == NLMSG_DONE) {
            break;
        }
        const std::size_t end = offset + header.nlmsg_len;
        const std::size_t next = std::min(size, offset + NLMSG_ALIGN(header.nlmsg_len));
        if (header.nlmsg_type != RTM_NEWROUTE) {
            offset = next;
            continue;
        }
        ++messages;
        const auto facts =
            header.nlmsg_len >= routeHeaderLength ? parseRoute(bytes, offset, end) : std::nullopt;
        if (!facts) {
            ++malformed;
            offset = next;
            continue;
        }
        if (facts->family == AF_INET && isMainTableDefault(*facts)) {
            ++defaults;
            lastFamily = facts->gateway ? facts->gatewayFamily : AF_UNSPEC;
            const auto routeInterface =
                facts->outputIndex != 0 ? namer(facts->outputIndex) : std::optional<QString>{};
            if (routeInterface) {
                lastRouteInterface = routeInterface;
            }
            if (routeInterface && *routeInterface == interfaceName) {
                const auto address =
                    facts->gateway ? QVIPv4String(facts->gatewayFamily, *facts->gateway) : std::nullopt;
                if (address) {
                    gateway = address;
                    success = QStringLiteral("ok interface=%1 routeIf=%2 msgs=%3 defaults=%4 sysctlLen=%5")
                                  .arg(interfaceName, *routeInterface)
                                  .arg(messages)
                                  .arg(defaults)
                                  .arg(length);
                } else {
                    ++notIPv4;
                }
            } else {
                ++mismatches;
            }
        }
        offset = next;
    }

    if (gateway) {
        return {gateway, success};
    }
    if (messages == 0) {
        return fail(
            QStringLiteral("no_route_messages interface=%1 sysctlLen=%2").arg(interfaceName).arg(length));
    }
    if (defaults == 0) {
        return fail(QStringLiteral("no_default_route interface=%1 msgs=%2 malformed=%3 sysctlLen=%4 hdr=%5")
                        .arg(interfaceName)
                        .arg(messages)
                        .arg(malformed)
                        .arg(length)
                        .arg(routeHeaderLength));
    }
    if (notIPv4 > 0) {
        return fail(QStringLiteral("gateway_not_ipv4 interface=%1 routeIf=%2 family=%3 defaults=%4 msgs=%5")
                        .arg(interfaceName, text(lastRouteInterface))
                        .arg(lastFamily)
                        .arg(defaults)
                        .arg(messages));
    }
    return fail(QStringLiteral("default_on_other_interface want=%1 saw=%2 defaults=%3 mismatches=%4 msgs=%5")
                    .arg(interfaceName, text(lastRouteInterface))
                    .arg(defaults)
                    .arg(mismatches)
                    .arg(messages));
}

std::expected<RouteDump, RouteDumpFailure> LANRouteGateway::readRouteDump(int family) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::size, errno});
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // A reply that never comes must not hang the caller.
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));

    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::size, errno});
    }

    RouteDump dump;
    std::vector<char> buffer;
    try {
        buffer.resize(65536);
        dump.bytes.reserve(16384);
    } catch (const std::bad_alloc&) {
        return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::allocation, ENOMEM});
    }
    for (;;) {
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::read, errno});
        }
        if (received == 0) {
            return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::read, EPIPE});
        }
        bool done = false;
        const QByteArrayView chunk(buffer.data(), received);
        std::size_t offset = 0;
        while (static_cast<std::size_t>(received) - offset >= sizeof(nlmsghdr)) {
            const auto header = readAt<nlmsghdr>(chunk, offset);
            if (header.nlmsg_len < sizeof(nlmsghdr) ||
                header.nlmsg_len > static_cast<std::size_t>(received) - offset) {
                break;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                int error = EIO;
                if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                    error = -readAt<nlmsgerr>(chunk, offset + NLMSG_HDRLEN).error;
                }
                return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::read, error});
            }
            if (header.nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
        const std::size_t counted = std::min<std::size_t>(offset, static_cast<std::size_t>(received));
        // Past the limit the rest is only counted, so a huge table cannot grow memory without bound.
        if (dump.length + counted <= maximumDumpLength) {
            dump.bytes.append(buffer.data(), static_cast<qsizetype>(counted));
        }
        dump.length += counted;
        if (done) {
            return dump;
        }
    }
}

std::optional<QString> QVDefaultGatewayForInterface(const QString& interfaceName, QString* reason) {
    GatewayLookupResult result;
    if (interfaceName.isEmpty()) {
        result = LANRouteGateway::lookup(interfaceName, RouteDump{}, LANRouteGateway::interfaceNameForIndex);
    } else {
        result = LANRouteGateway::lookup(interfaceName, LANRouteGateway::readRouteDump(AF_INET),
                                         LANRouteGateway::interfaceNameForIndex);
    }
    if (reason) {
        *reason = result.reason.value_or(QString());
    }
    return result.gateway;
}

} // namespace qv
