/*
 * Picks the interface whose IPv4 facts describe the home link, then reads them. Each call of
 * `current` gathers three inputs afresh: usable interfaces from `getifaddrs`, the Wi-Fi name from
 * the path monitor, and default-route interfaces sorted by metric. `chooseInterface` ranks these
 * using the monitor's link reach. The chosen name is then looked up again, and
 * `QVDefaultGatewayForInterface` supplies the gateway and its reason text.
 */
#include "Core/Utilities/LANNetworkInfoReader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qv {

namespace {

std::optional<QString> numericHost(const sockaddr* address) {
    // Callers pass only AF_INET addresses, hence the sockaddr_in length; NI_NUMERICHOST keeps the
    // text numeric, so no name lookup is made.
    char host[1025] = {};
    if (getnameinfo(address, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return QString::fromLatin1(host);
}

std::optional<in_addr> parseIPv4(const QString& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &parsed) != 1) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace

LANNetworkInfoReader::LANNetworkInfoReader(NetworkPathMonitor pathMonitor)
    : m_pathMonitor(std::move(pathMonitor)) {
}

bool LANNetworkInfoReader::interfaceNameUsable(QStringView name) {
    // The loopback names are refused exactly; the rest are refused by prefix, so "wg0" or "br-abc"
    // fail while "eth0" or "en0" pass.
    if (name == u"lo0" || name == u"lo") {
        return false;
    }
    static constexpr QStringView excluded[] = {
        u"utun", u"pdp_ip", u"ipsec", u"awdl", u"llw",   u"tun",   u"tap",
        u"wg",   u"docker", u"veth",  u"br-",  u"virbr", u"vmnet", u"zt",
    };
    return std::none_of(std::begin(excluded), std::end(excluded),
                        [&](QStringView prefix) { return name.startsWith(prefix); });
}

std::vector<LANNetworkInfoReader::IPv4InterfaceConfiguration>
LANNetworkInfoReader::ipv4Configurations(const ifaddrs* list) {
    std::vector<IPv4InterfaceConfiguration> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_name) {
            continue;
        }
        const QString name = QString::fromUtf8(entry->ifa_name);
        if (!interfaceNameUsable(name)) {
            continue;
        }
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask->sa_family != AF_INET) {
            continue;
        }
        const auto addressText = numericHost(entry->ifa_addr);
        const auto maskText = numericHost(entry->ifa_netmask);
        if (!addressText || !maskText) {
            continue;
        }
        const auto address = parseIPv4(*addressText);
        const auto mask = parseIPv4(*maskText);
        if (!address || !mask) {
            continue;
        }
        const std::uint32_t hostMask = ntohl(mask->s_addr);
        // A contiguous mask is ones then zeros in host order, so OR-ing it with itself minus one
        // sets every bit. 0xFFFFFF00 | 0xFFFFFEFF gives 0xFFFFFFFF and is kept; 0xFF00FF00 |
        // 0xFF00FEFF gives 0xFF00FFFF and is skipped. Zero is refused first, since its minus one
        // wraps to all ones.
        if (hostMask == 0 || (hostMask | (hostMask - 1)) != 0xFFFFFFFFu) {
            continue;
        }
        in_addr network{};
        network.s_addr = address->s_addr & mask->s_addr;
        char networkText[INET_ADDRSTRLEN] = {};
        const QString networkAddress = inet_ntop(AF_INET, &network, networkText, sizeof(networkText))
                                           ? QString::fromLatin1(networkText)
                                           : QStringLiteral("0.0.0.0");
        // The prefix length is the count of one bits, 24 for 0xFFFFFF00; address and mask keep the
        // text getnameinfo produced.
        result.push_back({name, *addressText, *maskText, std::popcount(hostMask), networkAddress});
    }
    return result;
}

std::optional<QString> LANNetworkInfoReader::chooseInterface(
    const std::vector<IPv4InterfaceConfiguration>& list, const std::optional<QString>& wifiName,
    const std::vector<QString>& defaultRoutes, const std::function<LinkReach(const QString&)>& reachOf) {
    const auto listed = [&](const QString& name) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& entry) { return entry.interfaceName == name; });
    };
    // A listed Wi-Fi name wins outright, before any reach or route is consulted.
    if (wifiName && listed(*wifiName)) {
        return wifiName;
    }
    // Each link's reach is asked once.
    std::vector<std::pair<QString, LinkReach>> reaches;
    const auto reach = [&](const QString& name) {
        for (const auto& [known, value] : reaches) {
            if (known == name) {
                return value;
            }
        }
        const LinkReach value = reachOf(name);
        reaches.emplace_back(name, value);
        return value;
    };
    // Every physical candidate, routes first and then list order, is tried before any local one. A
    // name whose reach is neither value matches no pass and is never returned.
    for (const LinkReach wanted : {LinkReach::physical, LinkReach::local}) {
        // Route names absent from the list are skipped. Example: with routes [tun0, eth1], tun0
        // filtered out and eth1 physical, eth1 wins even when eth0 comes first in the list.
        for (const QString& name : defaultRoutes) {
            if (listed(name) && reach(name) == wanted) {
                return name;
            }
        }
        for (const auto& entry : list) {
            if (reach(entry.interfaceName) == wanted) {
                return entry.interfaceName;
            }
        }
    }
    return std::nullopt;
}

std::vector<LANNetworkInfoReader::IPv4InterfaceConfiguration>
LANNetworkInfoReader::allIPv4InterfaceConfigurations() {
    ifaddrs* list = nullptr;
    // A failing getifaddrs gives an empty list, and since even the Wi-Fi name must be listed,
    // `chooseInterface` then returns nothing.
    if (getifaddrs(&list) != 0) {
        return {};
    }
    auto result = ipv4Configurations(list);
    freeifaddrs(list);
    return result;
}

std::optional<LANNetworkInfoReader::IPv4InterfaceConfiguration>
LANNetworkInfoReader::ipv4Configuration(const QString& name) {
    for (auto& entry : allIPv4InterfaceConfigurations()) {
        if (entry.interfaceName == name) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::optional<QString> LANNetworkInfoReader::wifiInterfaceNameFromPathMonitor() const {
    for (const auto& entry : m_pathMonitor.currentPath()) {
        if (entry.kind == InterfaceKind::wifi) {
            return entry.name;
        }
    }
    return std::nullopt;
}

std::vector<QString> LANNetworkInfoReader::defaultRouteInterfaces() {
    const auto dump = LANRouteGateway::readRouteDump(AF_INET);
    // A failed or oversized dump gives no route names, so the choice falls back to list order.
    if (!dump || dump->length > LANRouteGateway::maximumDumpLength) {
        return {};
    }
    auto routes = LANRouteGateway::defaultRoutes(dump->bytes, LANRouteGateway::interfaceNameForIndex);
    // stable_sort keeps dump order among equal metrics, so a tie goes to the route the kernel
    // listed first.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
    std::vector<QString> names;
    for (const auto& route : routes) {
        if (route.interfaceName && !route.linkDown) {
            names.push_back(*route.interfaceName);
        }
    }
    return names;
}

std::optional<LANNetworkInfo> LANNetworkInfoReader::current() const {
    const auto chosen = chooseInterface(
        allIPv4InterfaceConfigurations(), wifiInterfaceNameFromPathMonitor(), defaultRouteInterfaces(),
        [this](const QString& name) { return m_pathMonitor.linkReach(name); });
    if (!chosen) {
        return std::nullopt;
    }
    // Interfaces are read a second time here, so one that vanished since the choice makes
    // `current` return nothing.
    const auto configuration = ipv4Configuration(*chosen);
    if (!configuration) {
        return std::nullopt;
    }
    QString reason;
    // The reason is filled on success as well as on failure, so the stored optional is always
    // engaged.
    const auto gateway = QVDefaultGatewayForInterface(configuration->interfaceName, &reason);
    return LANNetworkInfo{configuration->interfaceName,
                          configuration->localIPAddress,
                          configuration->subnetMask,
                          configuration->prefixLength,
                          configuration->networkAddress,
                          gateway,
                          reason};
}

} // namespace qv
