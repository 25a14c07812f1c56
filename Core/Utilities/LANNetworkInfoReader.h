#pragma once

#include "Core/Utilities/LANNetworkInfo.h"
#include "Core/Utilities/LinkFacts.h"
#include "Core/Utilities/NetworkPathMonitor.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct ifaddrs;

namespace qv {

// Reads the IPv4 facts of the home link: the Wi-Fi interface when the current path uses Wi-Fi, else
// the physical link of the best IPv4 default route, else the first usable physical link (see
// `chooseInterface`); a VPN holding the default route is passed over. Every call
// looks at the system anew. Synchronous and brief; callers on the main thread run it on a worker.
class LANNetworkInfoReader {
public:
    struct IPv4InterfaceConfiguration {
        QString interfaceName;
        QString localIPAddress;
        QString subnetMask;
        std::int64_t prefixLength = 0;
        QString networkAddress;

        friend bool operator==(const IPv4InterfaceConfiguration&,
                               const IPv4InterfaceConfiguration&) = default;
    };

    explicit LANNetworkInfoReader(NetworkPathMonitor pathMonitor = NetworkPathMonitor());

    std::optional<LANNetworkInfo> current() const;

    // The usable IPv4 interfaces of an interface list, in list order: up, not loopback, a name
    // that passes `interfaceNameUsable`, an IPv4 address with a contiguous non-zero IPv4 mask.
    static std::vector<IPv4InterfaceConfiguration> ipv4Configurations(const ifaddrs* list);

    // False for loopback, tunnels, VPNs, container and virtual-machine links and the like.
    static bool interfaceNameUsable(QStringView name);

    // The chosen interface name, first match wins: the Wi-Fi name when listed; the listed interface
    // of the lowest-metric default route on a physical link; the first listed physical link; the
    // same two steps for local virtual links (bridges, bonds, a container's veth end); nothing for an
    // empty list. A tunnel (a VPN above all) is never chosen, whatever its routes say.
    // `defaultRoutes` are the usable IPv4 default routes, lowest metric first.
    static std::optional<QString> chooseInterface(const std::vector<IPv4InterfaceConfiguration>& list,
                                                  const std::optional<QString>& wifiName,
                                                  const std::vector<QString>& defaultRoutes,
                                                  const std::function<LinkReach(const QString&)>& reachOf);

private:
    std::optional<QString> wifiInterfaceNameFromPathMonitor() const;
    static std::vector<IPv4InterfaceConfiguration> allIPv4InterfaceConfigurations();
    static std::optional<IPv4InterfaceConfiguration> ipv4Configuration(const QString& name);
    static std::vector<QString> defaultRouteInterfaces();

    NetworkPathMonitor m_pathMonitor;
};

} // namespace qv
