/*
 * Dumps a routing table over netlink and walks its messages for main-table default routes.
 * `readRouteDump` collects the raw bytes up to a size limit. `defaultRoutes` lists every default
 * with its interface, metric and link-down flag. `lookup` searches for one interface's IPv4
 * gateway, counting what it saw so that a miss is explained by a reason text. Both walks reduce
 * each message to `RouteFacts` through `parseRoute`.
 */
#include "Core/Utilities/LANRouteGateway.h"

#include "Platform/Linux/RouteNetlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <new>
#include <sys/socket.h>

namespace qv {

namespace {

template <typename T>
T readAt(QByteArrayView bytes, std::size_t offset) {
    return RouteNetlink::readAt<T>(bytes, offset);
}

// What one route message says, as far as the walks need it.
struct RouteFacts {
    std::uint8_t family = 0;
    std::uint8_t destinationLength = 0;
    std::uint32_t table = 0;
    std::uint32_t flags = 0;
    std::uint32_t outputIndex = 0;
    std::uint32_t metric = 0;
    // Destination and gateway are views into the dumped bytes, so a RouteFacts must not outlive
    // the buffer it was parsed from.
    std::optional<QByteArrayView> destination;
    std::optional<QByteArrayView> gateway;
    // The family of the gateway bytes: RTA_GATEWAY takes the route's own family, while RTA_VIA
    // carries its own.
    int gatewayFamily = AF_UNSPEC;
};

// Takes in one attribute of a route message.
void readAttribute(RouteFacts& facts, std::uint16_t type, QByteArrayView payload) {
    switch (type) {
    case RTA_TABLE:
        // An attribute shorter than four bytes leaves the field at its header value or zero,
        // instead of reading past the payload.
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
            // RTA_VIA begins with a two-byte address family, so the address view skips those two
            // bytes.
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
                const std::size_t inner = RTNH_ALIGN(sizeof(rtnexthop));
                RouteNetlink::walkAttributes(payload.sliced(inner, hop.rtnh_len - inner),
                                             [&](std::uint16_t nestedType, QByteArrayView nested) {
                                                 if (nestedType == RTA_GATEWAY && !facts.gateway) {
                                                     facts.gateway = nested;
                                                     facts.gatewayFamily = facts.family;
                                                 }
                                                 return true;
                                             });
            }
        }
        break;
    default:
        break;
    }
}

// Reads the route message `payload` (the route header and its attributes). Nothing when it is too
// short for the header or an attribute does not fit inside the message.
std::optional<RouteFacts> parseRoute(QByteArrayView payload) {
    // routeHeaderLength includes the netlink header, which the payload has already lost, so only
    // the rtmsg remainder must fit.
    constexpr std::size_t headerLength = LANRouteGateway::routeHeaderLength - NLMSG_HDRLEN;
    if (static_cast<std::size_t>(payload.size()) < headerLength) {
        return std::nullopt;
    }
    RouteFacts facts;
    const auto header = readAt<rtmsg>(payload, 0);
    facts.family = header.rtm_family;
    facts.destinationLength = header.rtm_dst_len;
    // rtm_table holds only eight bits; a later RTA_TABLE attribute overwrites it with the full
    // 32-bit id.
    facts.table = header.rtm_table;
    facts.flags = header.rtm_flags;
    const bool whole = RouteNetlink::walkAttributes(payload.sliced(headerLength),
                                                    [&](std::uint16_t type, QByteArrayView value) {
                                                        readAttribute(facts, type, value);
                                                        return true;
                                                    });
    // One attribute overrunning the message discards the whole route, which `lookup` counts as
    // malformed.
    if (!whole) {
        return std::nullopt;
    }
    return facts;
}

bool isMainTableDefault(const RouteFacts& facts) {
    // A default has prefix length 0 and, if it names a destination at all, an all-zero one; routes
    // of other tables are ignored.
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

// Request failures fall through to `size`, like the socket setup they stand beside.
RouteDumpFailure::Stage stageOf(RouteNetlink::Failure::Stage stage) {
    switch (stage) {
    case RouteNetlink::Failure::Stage::memory:
        return RouteDumpFailure::Stage::allocation;
    case RouteNetlink::Failure::Stage::answer:
        return RouteDumpFailure::Stage::read;
    case RouteNetlink::Failure::Stage::request:
        break;
    }
    return RouteDumpFailure::Stage::size;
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
    RouteNetlink::walk(dump, [&](const RouteNetlink::Message& message) {
        if (message.type != RTM_NEWROUTE) {
            return true;
        }
        const auto facts = parseRoute(message.payload);
        // Unlike `lookup`, no family check is made here, so callers get the defaults of whatever
        // family the dump holds. A route with index 0 is kept, with no name.
        if (facts && isMainTableDefault(*facts)) {
            routes.push_back({facts->outputIndex != 0 ? namer(facts->outputIndex) : std::nullopt,
                              facts->metric, (facts->flags & RTNH_F_LINKDOWN) != 0});
        }
        return true;
    });
    return routes;
}

GatewayLookupResult LANRouteGateway::lookup(const QString& interfaceName,
                                            const std::expected<RouteDump, RouteDumpFailure>& dump,
                                            const InterfaceNamer& namer) {
    const auto fail = [](QString reason) { return GatewayLookupResult{std::nullopt, std::move(reason)}; };
    if (interfaceName.isEmpty()) {
        return fail(QStringLiteral("empty_interface"));
    }
    // A failed dump reports the errno of its stage; allocation failures report none.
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
    // The length counts everything the kernel sent, not what was kept, so an oversized table is
    // refused here even though its first part was stored.
    if (length > maximumDumpLength) {
        return fail(QStringLiteral("sysctl_too_large len=%1 interface=%2").arg(length).arg(interfaceName));
    }

    unsigned long messages = 0;
    unsigned long defaults = 0;
    unsigned long malformed = 0;
    unsigned long mismatches = 0;
    unsigned long notIPv4 = 0;
    // These counters and last-seen values exist only for the reason texts. lastFamily stays -1
    // until an IPv4 default is seen, and becomes AF_UNSPEC when that default has no gateway.
    long lastFamily = -1;
    std::optional<QString> lastRouteInterface;
    std::optional<QString> gateway;
    QString success;

    const auto walked = RouteNetlink::walk(dump->bytes, [&](const RouteNetlink::Message& message) {
        if (message.type != RTM_NEWROUTE) {
            return true;
        }
        ++messages;
        const auto facts = parseRoute(message.payload);
        if (!facts) {
            ++malformed;
            return true;
        }
        // The family is checked here, so an IPv6 dump finds no defaults and reports
        // no_default_route.
        if (facts->family == AF_INET && isMainTableDefault(*facts)) {
            ++defaults;
            lastFamily = facts->gateway ? facts->gatewayFamily : AF_UNSPEC;
            const auto routeInterface =
                facts->outputIndex != 0 ? namer(facts->outputIndex) : std::optional<QString>{};
            if (routeInterface) {
                // Only named interfaces update lastRouteInterface, so a default without an output
                // index leaves the earlier name in the reason.
                lastRouteInterface = routeInterface;
            }
            // A default on the wanted interface without a usable IPv4 gateway (none, IPv6, or a
            // wrong length) counts as notIPv4. The walk then continues, so a later default on the
            // same interface can still succeed.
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
                    // Returning false stops the walk at the first match, so the counts in the
                    // success text cover only messages up to it.
                    return false;
                }
                ++notIPv4;
            } else {
                ++mismatches;
            }
        }
        return true;
    });
    // A dump that breaks off mid-message adds one to malformed; routes read before the break still
    // count.
    if (walked.end == RouteNetlink::Walk::End::malformed) {
        ++malformed;
    }

    // Reasons are chosen in this order: success, then no route messages, then no IPv4 default,
    // then a default here without an IPv4 gateway, then defaults only elsewhere. Example: one
    // default via wlan0 while eth0 is asked gives "default_on_other_interface want=eth0 saw=wlan0
    // defaults=1 mismatches=1".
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
    RouteDump dump;
    try {
        // Reserving up front lets a lack of memory surface as an `allocation` failure instead of
        // an exception.
        dump.bytes.reserve(16384);
    } catch (const std::bad_alloc&) {
        return std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::allocation, ENOMEM});
    }
    // Past the limit the rest is only counted, so a huge table cannot grow memory without bound.
    const auto keep = [&](const RouteNetlink::Message& message) {
        const auto length = static_cast<std::size_t>(message.span.size());
        // Only whole messages are kept, and length grows regardless. So once a message crosses the
        // limit, it and every later one are dropped, and `lookup` sees the full size.
        if (dump.length + length <= maximumDumpLength) {
            dump.bytes.append(message.span);
        }
        dump.length += length;
        return true;
    };
    rtmsg request{};
    request.rtm_family = static_cast<unsigned char>(family);
    // The request carries only the family, and NLM_F_DUMP asks for the whole table; `keep` sees
    // each answer message in turn.
    const auto answered =
        RouteNetlink::exchange(RTM_GETROUTE, NLM_F_DUMP, RouteNetlink::bytesOf(request), {}, keep);
    if (!answered) {
        return std::unexpected(RouteDumpFailure{stageOf(answered.error().stage), answered.error().error});
    }
    return dump;
}

std::optional<QString> QVDefaultGatewayForInterface(const QString& interfaceName, QString* reason) {
    GatewayLookupResult result;
    // An empty name skips the kernel read, because `lookup` answers empty_interface before looking
    // at the dump.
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
