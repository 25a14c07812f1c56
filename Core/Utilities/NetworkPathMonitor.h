#pragma once

#include "Core/Utilities/LANRouteGateway.h"
#include "Core/Utilities/LinkFacts.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

namespace qv {

// The kind of link an interface is, as the system describes its hardware.
enum class InterfaceKind { wifi, cellular, wiredEthernet, other };

// One interface of the current path.
struct PathInterface {
    QString name;
    InterfaceKind kind = InterfaceKind::other;

    friend bool operator==(const PathInterface&, const PathInterface&) = default;
};

// Answers which kind of network the current path uses. The path is the set of interfaces that
// carry a usable default route in the main routing table (IPv4 first, then IPv6, each by metric);
// each is classified from sysfs: a `wireless` or `phy80211` entry is Wi-Fi, DEVTYPE=wwan is
// cellular, and an Ethernet-type link backed by a real device is wired Ethernet. Every call takes a
// fresh look; nothing is cached.
class NetworkPathMonitor {
public:
    // `sysfsNetRoot` is the folder that lists the interfaces (tests point it at a fake tree).
    explicit NetworkPathMonitor(QString sysfsNetRoot = QStringLiteral("/sys/class/net"));

    // "wifi", "cellular", "ethernet" or "unknown". Never fails.
    QCoro::Task<QString> currentNetworkTypeValue() const;

    // The interfaces of the current path, read from the kernel now.
    std::vector<PathInterface> currentPath() const;

    // The path made of the given default routes (routes whose link is down are left out).
    std::vector<PathInterface> pathFromRoutes(const std::vector<DefaultRoute>& routes) const;

    InterfaceKind interfaceKind(const QString& name) const;
    // Where the link leads (see `LinkFacts`); a link the kernel does not know counts as a tunnel.
    LinkReach linkReach(const QString& name) const;

    // First match wins: any Wi-Fi interface, any cellular, any wired Ethernet, else "unknown".
    static QString apiNetworkType(const std::vector<PathInterface>& path);

private:
    QString m_sysfsNetRoot;
};

} // namespace qv
