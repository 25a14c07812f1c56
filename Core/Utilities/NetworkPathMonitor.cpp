/*
 * Finds the interfaces that carry the default routes and names the network type from their kinds.
 * `currentPath` reads the kernel's route dumps, IPv4 then IPv6, and `pathFromRoutes` keeps each
 * interface once, skipping routes with no interface or a down link. `interfaceKind` classifies
 * each name from the sysfs tree under `m_sysfsNetRoot`, and `apiNetworkType` picks one type from
 * the kinds. `linkReach` stands apart: it asks `LinkFacts` where a link leads.
 */
#include "Core/Utilities/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/socket.h>

namespace qv {

namespace {

// Reads at most 4096 bytes; a file that cannot be opened reads as empty, so a missing sysfs entry
// simply matches nothing.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(4096);
}

} // namespace

NetworkPathMonitor::NetworkPathMonitor(QString sysfsNetRoot)
    : m_sysfsNetRoot(std::move(sysfsNetRoot)) {
}

QCoro::Task<QString> NetworkPathMonitor::currentNetworkTypeValue() const {
    co_return apiNetworkType(currentPath());
}

std::vector<PathInterface> NetworkPathMonitor::currentPath() const {
    std::vector<DefaultRoute> routes;
    for (const int family : {AF_INET, AF_INET6}) {
        const auto dump = LANRouteGateway::readRouteDump(family);
        // A family whose dump cannot be read or is longer than the allowed maximum is skipped; the
        // other family still counts.
        if (!dump || dump->length > LANRouteGateway::maximumDumpLength) {
            continue;
        }
        auto found = LANRouteGateway::defaultRoutes(dump->bytes, LANRouteGateway::interfaceNameForIndex);
        // Stable sort by metric within one family only, so equal metrics keep the kernel's order
        // and every IPv4 route comes before every IPv6 one.
        std::stable_sort(found.begin(), found.end(),
                         [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
        routes.insert(routes.end(), found.begin(), found.end());
    }
    return pathFromRoutes(routes);
}

std::vector<PathInterface> NetworkPathMonitor::pathFromRoutes(const std::vector<DefaultRoute>& routes) const {
    std::vector<PathInterface> path;
    for (const auto& route : routes) {
        if (!route.interfaceName || route.linkDown) {
            continue;
        }
        const QString& name = *route.interfaceName;
        // The first route of a name wins: eth0 with both an IPv4 and an IPv6 default route gives
        // one entry, placed where IPv4 put it.
        const bool known =
            std::any_of(path.begin(), path.end(), [&](const auto& entry) { return entry.name == name; });
        if (!known) {
            path.push_back({name, interfaceKind(name)});
        }
    }
    return path;
}

InterfaceKind NetworkPathMonitor::interfaceKind(const QString& name) const {
    // Names that could leave the sysfs folder or name the folder itself are refused before any
    // path is built.
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..") {
        return InterfaceKind::other;
    }
    const QString folder = m_sysfsNetRoot + u'/' + name;
    if (QFileInfo::exists(folder + QStringLiteral("/wireless")) ||
        QFileInfo::exists(folder + QStringLiteral("/phy80211"))) {
        return InterfaceKind::wifi;
    }
    // Read only after the Wi-Fi entries, so a link with a `wireless` entry that also says
    // DEVTYPE=wwan counts as Wi-Fi.
    const QByteArray uevent = readSmallFile(folder + QStringLiteral("/uevent"));
    for (const QByteArrayView line : uevent.split('\n')) {
        if (line.trimmed() == "DEVTYPE=wwan") {
            return InterfaceKind::cellular;
        }
    }
    // ARPHRD_ETHER is 1; virtual links (bridges, veth, tunnels) live under devices/virtual.
    const bool ethernetType = readSmallFile(folder + QStringLiteral("/type")).trimmed() == "1";
    // Resolves the sysfs entry to its device folder; the result is empty when the entry does not
    // exist, which rules out wired Ethernet.
    const QString device = QFileInfo(folder).canonicalFilePath();
    if (ethernetType && !device.isEmpty() && !device.contains(u"/devices/virtual/")) {
        return InterfaceKind::wiredEthernet;
    }
    return InterfaceKind::other;
}

LinkReach NetworkPathMonitor::linkReach(const QString& name) const {
    const auto facts = LinkFacts::read(name, m_sysfsNetRoot);
    // No facts (an invalid or unknown name, or the kernel's error) means tunnel, the kind that is
    // not the home network.
    return facts ? facts->reach() : LinkReach::tunnel;
}

QString NetworkPathMonitor::apiNetworkType(const std::vector<PathInterface>& path) {
    const auto uses = [&](InterfaceKind kind) {
        return std::any_of(path.begin(), path.end(), [&](const auto& entry) { return entry.kind == kind; });
    };
    // The order of checks is the priority: a path with both a Wi-Fi and a wired Ethernet interface
    // reports "wifi".
    if (uses(InterfaceKind::wifi)) {
        return QStringLiteral("wifi");
    }
    if (uses(InterfaceKind::cellular)) {
        return QStringLiteral("cellular");
    }
    if (uses(InterfaceKind::wiredEthernet)) {
        return QStringLiteral("ethernet");
    }
    return QStringLiteral("unknown");
}

} // namespace qv
