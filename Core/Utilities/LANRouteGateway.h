#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

// The routing table of one address family as the kernel dumped it over rtnetlink: the messages
// (at most `maximumDumpLength` bytes of them are kept) and the number of bytes the kernel sent.
struct RouteDump {
    QByteArray bytes;
    std::size_t length = 0;
};

// Why a routing-table dump could not be read: opening or asking the netlink socket (`size`),
// receiving the dump (`read`), or no memory for it (`allocation`), with the errno of the call.
struct RouteDumpFailure {
    enum class Stage { size, read, allocation };
    Stage stage = Stage::size;
    int error = 0;
};

// The gateway of an interface's IPv4 default route and the text that explains how the lookup found
// or missed it. The text is always present when the lookup ran.
struct GatewayLookupResult {
    std::optional<QString> gateway;
    std::optional<QString> reason;
};

// One default route of the main table: the interface it leaves through (when it can be named), its
// metric and whether the kernel marked its link down.
struct DefaultRoute {
    std::optional<QString> interfaceName;
    std::uint32_t metric = 0;
    bool linkDown = false;
};

// Maps an interface index to its name; the live one asks the kernel (`if_indextoname`).
using InterfaceNamer = std::function<std::optional<QString>(std::uint32_t index)>;

// Reads the kernel's routing table and walks it for default routes. The walks are pure functions
// over the dumped bytes, so every outcome can be checked against hand-built dumps.
class LANRouteGateway {
public:
    // A dump longer than this is refused; exactly this many bytes are still read.
    static constexpr std::size_t maximumDumpLength = 1048576;
    // Bytes of the netlink message header and the route message header that start every route.
    static constexpr std::size_t routeHeaderLength = 28;

    // Dumps the routing table of `family` (AF_INET or AF_INET6). Blocks briefly on the kernel.
    static std::expected<RouteDump, RouteDumpFailure> readRouteDump(int family);

    // Finds the IPv4 default gateway of `interfaceName` in `dump` and explains the outcome with one
    // of the reason texts (`sysctlLen` is the dump's length in bytes, `hdr` the route header length).
    static GatewayLookupResult lookup(const QString& interfaceName,
                                      const std::expected<RouteDump, RouteDumpFailure>& dump,
                                      const InterfaceNamer& namer);

    // The main table's default routes in `dump`, in dump order.
    static std::vector<DefaultRoute> defaultRoutes(QByteArrayView dump, const InterfaceNamer& namer);

    // The live namer: `if_indextoname`, nothing for index 0 or an unknown index.
    static std::optional<QString> interfaceNameForIndex(std::uint32_t index);
};

// The IPv4 default gateway of `interfaceName` as dotted text, read from the live routing table.
// When `reason` is given it receives the lookup's reason text, on success too.
std::optional<QString> QVDefaultGatewayForInterface(const QString& interfaceName, QString* reason = nullptr);

// The dotted text of an IPv4 address given as a route's gateway: `family` must be AF_INET and
// `address` exactly four bytes in network order.
std::optional<QString> QVIPv4String(int family, QByteArrayView address);

} // namespace qv
