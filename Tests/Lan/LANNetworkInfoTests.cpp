/*
 * Tests the parts of LAN detection that can be fed hand-built input. These are filtering
 * getifaddrs entries down to usable IPv4 interfaces, choosing one of them from the Wi-Fi name and
 * the default routes, telling a link's reach from its facts, naming the network path from
 * sysfs-like entries, and deciding when MonitorLAN builds a LAN from gathered facts. InterfaceList
 * builds its input in memory and FakeSysfs in a temporary folder, so no real interface is read.
 * Most tests are tables of cases run under SCOPED_TRACE, so a failure names its case.
 */
#include "Core/Utilities/LANNetworkInfoReader.h"
#include "Core/Utilities/LinkFacts.h"
#include "Core/Utilities/MonitorLAN.h"
#include "Core/Utilities/NetworkPathMonitor.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace qv {
namespace {

using Configuration = LANNetworkInfoReader::IPv4InterfaceConfiguration;

// An interface list shaped like the one getifaddrs returns.
class InterfaceList {
public:
    // Appends an entry whose name, address and mask point into the deques below. A deque never
    // moves its existing elements on emplace_back, so those pointers stay valid as more entries
    // are added. A null address or mask leaves that field null, because the value-initialised
    // entry starts zeroed.
    InterfaceList& add(const char* name, unsigned flags, const char* address, const char* mask,
                       int family = AF_INET) {
        auto& entry = m_entries.emplace_back();
        m_names.emplace_back(name);
        entry.ifa_name = m_names.back().data();
        entry.ifa_flags = flags;
        if (address) {
            entry.ifa_addr = socketAddress(address, family);
        }
        if (mask) {
            entry.ifa_netmask = socketAddress(mask, family);
        }
        return *this;
    }
    // Links the entries in order on every call, so entries added after an earlier call are reached
    // too; the last entry's next pointer stays null from value-initialisation.
    const ifaddrs* head() {
        for (std::size_t i = 0; i + 1 < m_entries.size(); ++i) {
            m_entries[i].ifa_next = &m_entries[i + 1];
        }
        return m_entries.empty() ? nullptr : &m_entries.front();
    }

private:
    // Each address gets its own zeroed sockaddr_storage, which is large enough for either family,
    // and inet_pton fills it in the chosen family.
    sockaddr* socketAddress(const char* text, int family) {
        auto& storage = m_addresses.emplace_back();
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            inet_pton(AF_INET, text, &v4->sin_addr);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &v6->sin6_addr);
        }
        return reinterpret_cast<sockaddr*>(&storage);
    }

    std::deque<ifaddrs> m_entries;
    std::deque<std::string> m_names;
    std::deque<sockaddr_storage> m_addresses;
};

constexpr unsigned up = IFF_UP | IFF_RUNNING;

TEST(LANNetworkInfoReader, KeepsOnlyUsableIPv4Interfaces) {
    InterfaceList list;
    // Each entry after the first enp3s0 breaks one rule: IPv6, a mask with a gap in it, a zero
    // mask, running but not up, IPv6 again, and no mask. The first entry is loopback. The virtual
    // and tunnel names added in the loop below are dropped even though they are up and have
    // addresses.
    list.add("lo", up | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0")
        .add("enp3s0", up, "192.168.1.23", "255.255.255.0")
        .add("enp3s0", up, "fe80::1", "ffff:ffff:ffff:ffff::", AF_INET6)
        .add("eth1", up, "10.1.2.3", "255.255.0.255")
        .add("eth2", up, "10.1.2.3", "0.0.0.0")
        .add("eth3", IFF_RUNNING, "10.3.0.2", "255.255.0.0")
        .add("eth4", up, "fd00::4", "ffff::", AF_INET6)
        .add("eth5", up, "10.5.0.2", nullptr)
        .add("wlp2s0", up, "10.20.30.40", "255.255.240.0");
    for (const char* virtualName :
         {"utun4", "awdl0", "llw0", "ipsec0", "pdp_ip0", "lo0", "tun0", "tap1", "wg0", "docker0", "veth12ab",
          "br-5f1c", "virbr0", "vmnet8", "zt7nnig26"}) {
        list.add(virtualName, up, "172.17.0.1", "255.255.0.0");
    }
    const auto configurations = LANNetworkInfoReader::ipv4Configurations(list.head());
    const std::vector<Configuration> expected{
        {QStringLiteral("enp3s0"), QStringLiteral("192.168.1.23"), QStringLiteral("255.255.255.0"), 24,
         QStringLiteral("192.168.1.0")},
        {QStringLiteral("wlp2s0"), QStringLiteral("10.20.30.40"), QStringLiteral("255.255.240.0"), 20,
         QStringLiteral("10.20.16.0")},
    };
    EXPECT_EQ(configurations, expected);
}

TEST(LANNetworkInfoReader, ChoosesWifiThenAPhysicalLinkAndNeverATunnel) {
    const auto entry = [](const char* name) {
        return Configuration{QString::fromLatin1(name), {}, {}, 24, {}};
    };
    // enp3s0 and wlp2s0 are devices, br0 and eth0 local virtual links, vpn0 and ppp0 tunnels.
    const auto reachOf = [](const QString& name) {
        if (name.startsWith(u"enp") || name.startsWith(u"wlp")) {
            return LinkReach::physical;
        }
        if (name == u"br0" || name == u"eth0") {
            return LinkReach::local;
        }
        return LinkReach::tunnel;
    };
    const std::vector<Configuration> both{entry("enp3s0"), entry("wlp2s0")};
    const std::vector<Configuration> withVpn{entry("vpn0"), entry("enp3s0"), entry("wlp2s0")};
    const std::vector<Configuration> bridged{entry("ppp0"), entry("br0")};
    const auto names = [](std::initializer_list<const char*> list) {
        std::vector<QString> out;
        for (const char* name : list) {
            out.push_back(QString::fromLatin1(name));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Configuration> list;
        std::optional<QString> wifi;
        std::vector<QString> defaultRoutes;
        std::optional<QString> chosen;
    };
    // The expected choices show the order. A listed Wi-Fi interface comes first. Next is the first
    // default-route interface that is listed and is not a tunnel, unless a physical link exists
    // and the route's link is only local. Next is the first physical link, and after that a local
    // link that holds a route. The cases pass over tunnels, and an empty list gives nothing.
    const std::vector<Case> cases{
        {"wifi listed wins over the default route", both, QStringLiteral("wlp2s0"), names({"enp3s0"}),
         QStringLiteral("wlp2s0")},
        {"wifi without IPv4 falls to the default route", both, QStringLiteral("wlp9s0"), names({"wlp2s0"}),
         QStringLiteral("wlp2s0")},
        {"wifi without IPv4 and no default route: first physical",
         both,
         QStringLiteral("wlp9s0"),
         {},
         QStringLiteral("enp3s0")},
        {"default route through an unlisted interface: first physical", both, std::nullopt, names({"wg0"}),
         QStringLiteral("enp3s0")},
        {"a VPN with the best default route is passed over", withVpn, std::nullopt, names({"vpn0", "wlp2s0"}),
         QStringLiteral("wlp2s0")},
        {"a VPN listed first is never the fallback", withVpn, std::nullopt, names({"vpn0"}),
         QStringLiteral("enp3s0")},
        {"a bridge holding the default route when no device has an address", bridged, std::nullopt,
         names({"ppp0", "br0"}), QStringLiteral("br0")},
        {"a physical link without a route before a local link with one",
         {entry("eth0"), entry("enp3s0")},
         std::nullopt,
         names({"eth0"}),
         QStringLiteral("enp3s0")},
        {"only a tunnel: nothing", {entry("vpn0")}, std::nullopt, names({"vpn0"}), std::nullopt},
        {"empty list", {}, QStringLiteral("wlp2s0"), names({"enp3s0"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LANNetworkInfoReader::chooseInterface(c.list, c.wifi, c.defaultRoutes, reachOf), c.chosen);
    }
}

TEST(LinkFacts, TellsDevicesLocalLinksAndTunnelsApart) {
    constexpr std::uint16_t ether = 1;
    constexpr std::uint16_t none = 65534;
    constexpr std::uint16_t ppp = 512;
    struct Case {
        const char* name;
        LinkFacts facts;
        LinkReach reach;
    };
    // A link with its last field set counts as physical whatever its type. The bridge and veth
    // kinds are local. Tun, WireGuard, PPP, dummy, point-to-point of no kind, and a non-Ethernet
    // link without the field are tunnels. The kind decides even when the type is Ethernet, as the
    // VPN tap case shows.
    const std::vector<Case> cases{
        {"Ethernet port", {ether, IFF_UP | IFF_BROADCAST, {}, true}, LinkReach::physical},
        {"USB modem with raw IP", {none, IFF_UP, {}, true}, LinkReach::physical},
        {"bridge", {ether, IFF_UP | IFF_BROADCAST, QStringLiteral("bridge"), false}, LinkReach::local},
        {"container veth end", {ether, IFF_UP, QStringLiteral("veth"), false}, LinkReach::local},
        {"tun", {none, IFF_UP | IFF_POINTOPOINT, QStringLiteral("tun"), false}, LinkReach::tunnel},
        {"tap of a VPN", {ether, IFF_UP | IFF_BROADCAST, QStringLiteral("tun"), false}, LinkReach::tunnel},
        {"WireGuard",
         {none, IFF_UP | IFF_POINTOPOINT, QStringLiteral("wireguard"), false},
         LinkReach::tunnel},
        {"PPP", {ppp, IFF_UP | IFF_POINTOPOINT, QStringLiteral("ppp"), false}, LinkReach::tunnel},
        {"dummy", {ether, IFF_UP | IFF_BROADCAST, QStringLiteral("dummy"), false}, LinkReach::tunnel},
        {"point-to-point of unknown kind", {ether, IFF_UP | IFF_POINTOPOINT, {}, false}, LinkReach::tunnel},
        {"not Ethernet without a device", {none, IFF_UP, {}, false}, LinkReach::tunnel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.facts.reach(), c.reach);
    }
}

// A sysfs-like tree: devices under devices/, class entries as symbolic links to them.
class FakeSysfs {
public:
    // Makes class/net inside a temporary folder that is removed together with the object; netRoot
    // is the path NetworkPathMonitor is given.
    FakeSysfs() { QDir(m_root.path()).mkpath(QStringLiteral("class/net")); }
    QString netRoot() const { return m_root.path() + QStringLiteral("/class/net"); }
    // Creates devices/<devicePath>/<name> with its type and uevent files and an optional extra
    // folder, then links class/net/<name> to it. An empty uevent still writes an empty file.
    void add(const QString& name, const QString& devicePath, const QByteArray& type,
             const QByteArray& uevent = {}, const QString& extraFolder = {}) {
        const QString device = m_root.path() + QStringLiteral("/devices/") + devicePath + u'/' + name;
        QDir().mkpath(device);
        write(device + QStringLiteral("/type"), type);
        write(device + QStringLiteral("/uevent"), uevent);
        if (!extraFolder.isEmpty()) {
            QDir().mkpath(device + u'/' + extraFolder);
        }
        QFile::link(device, netRoot() + u'/' + name);
    }

private:
    // On failure the ASSERT ends only this helper, so add carries on with the next file and the
    // link.
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_root;
};

TEST(NetworkPathMonitor, ClassifiesInterfacesAndMapsThePath) {
    FakeSysfs sysfs;
    // The Wi-Fi link has DEVTYPE=wlan and a phy80211 folder, the cellular one DEVTYPE=wwan, and
    // the wired one a PCI path with neither; br0 and qvtest0 sit under virtual/net.
    sysfs.add(QStringLiteral("wlp2s0"), QStringLiteral("pci0000:00/0000:00:14.3/net"), "1\n",
              "DEVTYPE=wlan\nINTERFACE=wlp2s0\n", QStringLiteral("phy80211"));
    sysfs.add(QStringLiteral("enp3s0"), QStringLiteral("pci0000:00/0000:03:00.0/net"), "1\n",
              "INTERFACE=enp3s0\n");
    sysfs.add(QStringLiteral("wwan0"), QStringLiteral("pci0000:00/0000:05:00.0/net"), "65534\n",
              "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    sysfs.add(QStringLiteral("br0"), QStringLiteral("virtual/net"), "1\n", "DEVTYPE=bridge\n");
    sysfs.add(QStringLiteral("qvtest0"), QStringLiteral("virtual/net"), "1\n");
    const NetworkPathMonitor monitor(sysfs.netRoot());

    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("wlp2s0")), InterfaceKind::wifi);
    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("enp3s0")), InterfaceKind::wiredEthernet);
    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("wwan0")), InterfaceKind::cellular);
    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("br0")), InterfaceKind::other);
    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("missing0")), InterfaceKind::other);
    // A name that climbs out of class/net, or one with no entry, falls back to other.
    EXPECT_EQ(monitor.interfaceKind(QStringLiteral("../class")), InterfaceKind::other);

    const auto route = [](const char* name, bool linkDown = false) {
        return DefaultRoute{QString::fromLatin1(name), 0, linkDown};
    };
    struct Case {
        const char* name;
        std::vector<DefaultRoute> routes;
        QString type;
    };
    // A Wi-Fi or cellular route outranks a wired one whatever the list order, a route whose link
    // is down is skipped, and routes only over virtual or unnamed links map to unknown.
    const std::vector<Case> cases{
        {"wired and wifi", {route("enp3s0"), route("wlp2s0")}, QStringLiteral("wifi")},
        {"wired only", {route("enp3s0")}, QStringLiteral("ethernet")},
        {"cellular and wired", {route("enp3s0"), route("wwan0")}, QStringLiteral("cellular")},
        {"wifi link down", {route("wlp2s0", true), route("enp3s0")}, QStringLiteral("ethernet")},
        {"virtual only", {route("br0"), route("qvtest0")}, QStringLiteral("unknown")},
        {"no interface", {}, QStringLiteral("unknown")},
        {"route without a named interface", {DefaultRoute{}}, QStringLiteral("unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkPathMonitor::apiNetworkType(monitor.pathFromRoutes(c.routes)), c.type);
    }
}

TEST(MonitorLAN, GoesOnOnlyForAUsableNetwork) {
    const LANNetworkInfo withGateway{QStringLiteral("enp3s0"),
                                     QStringLiteral("192.168.1.23"),
                                     QStringLiteral("255.255.255.0"),
                                     24,
                                     QStringLiteral("192.168.1.0"),
                                     QStringLiteral("192.168.1.1"),
                                     QStringLiteral("ok")};
    LANNetworkInfo noGateway = withGateway;
    noGateway.gatewayIPAddress.reset();
    const NetworkInterface wired{QStringLiteral("enp3s0"), 2, InterfaceKind::wiredEthernet};
    // Same name and index as wired, so only the kind tells the two apart.
    const NetworkInterface cellular{QStringLiteral("enp3s0"), 2, InterfaceKind::cellular};
    struct Case {
        const char* name;
        QString type;
        std::optional<LANNetworkInfo> facts;
        std::uint32_t index;
        std::optional<NetworkInterface> interface;
        bool expected;
    };
    // A LAN is built for the unknown and Ethernet types, even an Ethernet one without a gateway,
    // but not for cellular without one. It is not built when facts are missing, when the index is
    // 0, or when the interface is cellular, whatever type is reported. An interface that was not
    // found does not block it.
    const std::vector<Case> cases{
        {"no facts", QStringLiteral("wifi"), std::nullopt, 2, wired, false},
        {"cellular without gateway", QStringLiteral("cellular"), noGateway, 2, wired, false},
        {"unknown with gateway", QStringLiteral("unknown"), withGateway, 2, wired, true},
        {"ethernet without gateway", QStringLiteral("ethernet"), noGateway, 2, wired, true},
        {"index 0", QStringLiteral("ethernet"), withGateway, 0, std::nullopt, false},
        {"cellular interface", QStringLiteral("wifi"), withGateway, 2, cellular, false},
        {"interface not found", QStringLiteral("wifi"), withGateway, 2, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lan = MonitorLAN::fromFacts(c.type, c.facts, c.index, c.interface);
        ASSERT_EQ(lan.has_value(), c.expected);
        if (lan) {
            EXPECT_EQ(lan->name, QStringLiteral("enp3s0"));
            EXPECT_EQ(lan->index, c.index);
            // The gateway matches the facts, so in the Ethernet case without a gateway it is
            // empty.
            EXPECT_EQ(lan->gateway, c.facts->gatewayIPAddress);
            EXPECT_EQ(lan->interface, c.interface);
        }
    }
}

} // namespace
} // namespace qv
