#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// Where a network link leads, as far as choosing the home network goes.
enum class LinkReach {
    physical, // backed by a device: an Ethernet port, a Wi-Fi card, a USB adapter
    local,    // a virtual Ethernet-type link: a bridge, bond, VLAN, or a container's veth end
    tunnel,   // a VPN or tunnel (tun/tap, WireGuard, PPP, IP tunnels) or a link that reaches nobody
};

// What the kernel says about one link: its hardware type (ARPHRD_*), its flags (IFF_*), the kind
// of its driver for virtual links ("tun", "wireguard", "veth", ...; empty for a plain device) and
// whether sysfs shows a device behind it.
struct LinkFacts {
    std::uint16_t hardwareType = 0;
    std::uint32_t flags = 0;
    QString kind;
    bool hasDevice = false;

    // Reads the facts of the link `name` of the calling thread's network namespace (the type, flags
    // and kind over rtnetlink; the device from `sysfsNetRoot`). Nothing when there is no such link.
    static std::optional<LinkFacts> read(const QString& name,
                                         const QString& sysfsNetRoot = QStringLiteral("/sys/class/net"));

    // A point-to-point link, a link that is not Ethernet-type without a device behind it, or one of
    // the tunnel kinds is a tunnel; otherwise a link with a device is physical, the rest local.
    LinkReach reach() const;
};

} // namespace qv
