/*
 * Feeds LANRouteGateway::lookup hand-built rtnetlink route dumps, or dump failures, and checks the
 * IPv4 gateway it picks for a named interface together with the reason string it returns in every
 * case. RouteDumpBuilder makes the bytes, namer stands in for the index-to-name lookup, and each
 * WalkCase pairs one input with the gateway and reason expected. Further tests pin the inclusive
 * size limit, the listing of main-table default routes in dump order, the IPv4 text conversion and
 * one lookup against the live routing table.
 */
#include "Core/Utilities/LANRouteGateway.h"
#include "Tests/Lan/RouteDumpBuilder.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using test::RouteDumpBuilder;
using Route = RouteDumpBuilder::Route;

// Resolves indexes 2, 3 and 4 to fixed names and any other index to nullopt, which the lookup
// reports as saw=none.
std::optional<QString> namer(std::uint32_t index) {
    static const std::map<std::uint32_t, QString> names{
        {2, QStringLiteral("en0")}, {3, QStringLiteral("utun3")}, {4, QStringLiteral("wlp2s0")}};
    const auto found = names.find(index);
    return found == names.end() ? std::nullopt : std::optional<QString>(found->second);
}

// A default route: destinationLength stays 0, so the prefix is /0, with the given gateway bytes
// and output interface.
Route defaultVia(std::uint32_t index, std::vector<std::uint8_t> gateway) {
    Route route;
    route.outputIndex = index;
    route.gateway = std::move(gateway);
    return route;
}

Route lanRoute(std::uint32_t index) {
    Route route;
    route.destinationLength = 24;
    route.destination = std::vector<std::uint8_t>{192, 168, 1, 0};
    route.outputIndex = index;
    return route;
}

// The length equals the byte count here; the too-large case builds a RouteDump whose length
// exceeds its bytes instead.
RouteDump dumpOf(const QByteArray& bytes) {
    return RouteDump{bytes, static_cast<std::size_t>(bytes.size())};
}

// One lookup: the interface asked for, the dump or the failed stage, and the gateway and reason
// expected back.
struct WalkCase {
    const char* name;
    QString wanted;
    std::expected<RouteDump, RouteDumpFailure> dump;
    std::optional<QString> gateway;
    QString reason;
};

TEST(LANRouteGateway, WalksDumpsToGatewayOrReason) {
    // A default route on another table, a default route without any gateway, an IPv6 next hop.
    Route otherTable = defaultVia(2, {10, 9, 9, 9});
    // Above 255, so the builder puts 0 in the header's table byte and the full number only in
    // RTA_TABLE; the case expects this route not to count as a default.
    otherTable.table = 51820;
    Route deviceOnly;
    deviceOnly.outputIndex = 2;
    // Carries its next hop only as RTA_VIA with family AF_INET6, which the reason shows by number,
    // 10 on Linux.
    Route viaIPv6;
    viaIPv6.outputIndex = 2;
    viaIPv6.via =
        std::pair<std::uint16_t, std::vector<std::uint8_t>>{AF_INET6, std::vector<std::uint8_t>(16, 0xfe)};
    // Index 9 is unknown to namer.
    Route unnamed = defaultVia(9, {10, 0, 0, 7});
    // No RTA_OIF: the interface comes only from the first next hop's index, 2, and the builder
    // nests this gateway inside that hop.
    Route multipath;
    multipath.multipathIndex = 2;
    multipath.gateway = std::vector<std::uint8_t>{172, 16, 0, 1};
    Route zeroDestination = defaultVia(2, {192, 168, 1, 1});
    zeroDestination.destination = std::vector<std::uint8_t>{0, 0, 0, 0};

    // The utun3 default comes before the en0 one, so the walk must pass a default on another
    // interface: three route messages, two of them defaults.
    const QByteArray good = RouteDumpBuilder()
                                .route(lanRoute(2))
                                .route(defaultVia(3, {10, 8, 0, 1}))
                                .route(defaultVia(2, {192, 168, 1, 1}))
                                .done()
                                .bytes();
    const QByteArray onlyUtun =
        RouteDumpBuilder().route(lanRoute(2)).route(defaultVia(3, {10, 8, 0, 1})).done().bytes();
    // A route message cut short after its header's length field says 20 bytes: too short for a route.
    const QByteArray shortRoute =
        RouteDumpBuilder().message(RTM_NEWROUTE, QByteArray(4, '\0')).route(lanRoute(2)).done().bytes();
    // A message whose attribute claims more bytes than the message holds.
    QByteArray badAttribute = RouteDumpBuilder().route(lanRoute(2)).bytes();
    // Offset 28 follows the 16-byte netlink header and the 12-byte rtmsg, so on a little-endian
    // host this is the low byte of the first attribute's rta_len: 127 against an 8-byte RTA_DST.
    badAttribute[28] = char(0x7f);
    // No done message was added to the damaged bytes, so the good default follows them directly
    // and the dump still ends with done.
    badAttribute = RouteDumpBuilder().raw(badAttribute).route(defaultVia(2, {192, 168, 1, 1})).done().bytes();
    // A message length that runs past the end of the dump ends the walk.
    QByteArray runsPast =
        RouteDumpBuilder().route(lanRoute(2)).route(defaultVia(2, {192, 168, 1, 1})).bytes();
    // The first message's padded size is the offset of the second message's length field; its two
    // low bytes become 0xffff, and no done message follows.
    const auto firstLength = RouteDumpBuilder().route(lanRoute(2)).bytes().size();
    runsPast[firstLength] = char(0xff);
    runsPast[firstLength + 1] = char(0xff);

    // Read failures report their errno and interface except allocation failure; 1048577 shows
    // maximumDumpLength is 1048576; sysctlLen=20 is done's 16-byte header plus 4-byte body; hdr=28
    // is header plus rtmsg, which the 20-byte short route falls below, so it counts as malformed.
    const std::vector<WalkCase> cases{
        {"empty name", QString(), dumpOf(good), std::nullopt, QStringLiteral("empty_interface")},
        {"socket refused", QStringLiteral("en0"),
         std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::size, 97}), std::nullopt,
         QStringLiteral("sysctl_size_failed errno=97 interface=en0")},
        {"receive failed", QStringLiteral("en0"),
         std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::read, 11}), std::nullopt,
         QStringLiteral("sysctl_read_failed errno=11 interface=en0")},
        {"no memory", QStringLiteral("en0"),
         std::unexpected(RouteDumpFailure{RouteDumpFailure::Stage::allocation, 12}), std::nullopt,
         QStringLiteral("malloc_failed")},
        {"empty dump", QStringLiteral("en0"), RouteDump{}, std::nullopt,
         QStringLiteral("sysctl_empty interface=en0")},
        {"too large", QStringLiteral("en0"), RouteDump{good, LANRouteGateway::maximumDumpLength + 1},
         std::nullopt, QStringLiteral("sysctl_too_large len=1048577 interface=en0")},
        {"found after another interface's default", QStringLiteral("en0"), dumpOf(good),
         QStringLiteral("192.168.1.1"),
         QStringLiteral("ok interface=en0 routeIf=en0 msgs=3 defaults=2 sysctlLen=%1").arg(good.size())},
        {"only the done message", QStringLiteral("en0"), dumpOf(RouteDumpBuilder().done().bytes()),
         std::nullopt, QStringLiteral("no_route_messages interface=en0 sysctlLen=20")},
        {"shorter than a header", QStringLiteral("en0"), dumpOf(QByteArray(10, '\0')), std::nullopt,
         QStringLiteral("no_route_messages interface=en0 sysctlLen=10")},
        {"no default, one short route", QStringLiteral("en0"), dumpOf(shortRoute), std::nullopt,
         QStringLiteral("no_default_route interface=en0 msgs=2 malformed=1 sysctlLen=%1 hdr=28")
             .arg(shortRoute.size())},
        {"default on another table only", QStringLiteral("en0"),
         dumpOf(RouteDumpBuilder().route(otherTable).done().bytes()), std::nullopt,
         QStringLiteral("no_default_route interface=en0 msgs=1 malformed=0 sysctlLen=%1 hdr=28")
             .arg(RouteDumpBuilder().route(otherTable).done().bytes().size())},
        {"device route without gateway", QStringLiteral("en0"),
         dumpOf(RouteDumpBuilder().route(deviceOnly).done().bytes()), std::nullopt,
         QStringLiteral("gateway_not_ipv4 interface=en0 routeIf=en0 family=0 defaults=1 msgs=1")},
        {"IPv6 next hop", QStringLiteral("en0"), dumpOf(RouteDumpBuilder().route(viaIPv6).done().bytes()),
         std::nullopt,
         QStringLiteral("gateway_not_ipv4 interface=en0 routeIf=en0 family=10 defaults=1 msgs=1")},
        {"default through utun3", QStringLiteral("en0"), dumpOf(onlyUtun), std::nullopt,
         QStringLiteral("default_on_other_interface want=en0 saw=utun3 defaults=1 mismatches=1 msgs=2")},
        {"default through an unnamed index", QStringLiteral("en0"),
         dumpOf(RouteDumpBuilder().route(unnamed).done().bytes()), std::nullopt,
         QStringLiteral("default_on_other_interface want=en0 saw=none defaults=1 mismatches=1 msgs=1")},
        {"first next hop of a multipath default", QStringLiteral("en0"),
         dumpOf(RouteDumpBuilder().route(multipath).done().bytes()), QStringLiteral("172.16.0.1"),
         QStringLiteral("ok interface=en0 routeIf=en0 msgs=1 defaults=1 sysctlLen=%1")
             .arg(RouteDumpBuilder().route(multipath).done().bytes().size())},
        {"explicit zero destination", QStringLiteral("en0"),
         dumpOf(RouteDumpBuilder().route(zeroDestination).done().bytes()), QStringLiteral("192.168.1.1"),
         QStringLiteral("ok interface=en0 routeIf=en0 msgs=1 defaults=1 sysctlLen=%1")
             .arg(RouteDumpBuilder().route(zeroDestination).done().bytes().size())},
        {"attribute past its message, walk goes on", QStringLiteral("en0"), dumpOf(badAttribute),
         QStringLiteral("192.168.1.1"),
         QStringLiteral("ok interface=en0 routeIf=en0 msgs=2 defaults=1 sysctlLen=%1")
             .arg(badAttribute.size())},
        {"message running past the end stops the walk", QStringLiteral("en0"), dumpOf(runsPast), std::nullopt,
         QStringLiteral("no_default_route interface=en0 msgs=1 malformed=1 sysctlLen=%1 hdr=28")
             .arg(runsPast.size())},
    };
    // Every case, success included, expects a reason, so any change to the reason format shows up
    // here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = LANRouteGateway::lookup(c.wanted, c.dump, namer);
        EXPECT_EQ(result.gateway, c.gateway);
        EXPECT_EQ(result.reason, std::optional<QString>(c.reason));
    }
}

TEST(LANRouteGateway, ReadsADumpOfExactlyTheLimit) {
    QByteArray dump = RouteDumpBuilder().route(defaultVia(2, {192, 168, 1, 1})).bytes();
    // Fill up with no-op messages to exactly 1 MiB, the done message included.
    const qsizetype doneSize = RouteDumpBuilder().done().bytes().size();
    // The bytes left for one no-op message; 16 go to its netlink header, and as every size here is
    // a multiple of 4 no padding is added, which the ASSERT confirms.
    const qsizetype fill = qsizetype(LANRouteGateway::maximumDumpLength) - dump.size() - doneSize;
    dump = RouteDumpBuilder().raw(dump).message(NLMSG_NOOP, QByteArray(fill - 16, '\0')).done().bytes();
    ASSERT_EQ(dump.size(), qsizetype(LANRouteGateway::maximumDumpLength));
    // A dump of exactly maximumDumpLength is accepted, so the limit is inclusive; the no-op
    // message is not counted in msgs.
    const auto result = LANRouteGateway::lookup(QStringLiteral("en0"), dumpOf(dump), namer);
    EXPECT_EQ(result.gateway, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(result.reason,
              QStringLiteral("ok interface=en0 routeIf=en0 msgs=1 defaults=1 sysctlLen=1048576"));
}

TEST(LANRouteGateway, ListsMainTableDefaultRoutes) {
    // wlp2s0 with metric 600, placed first in the dump.
    Route wifi = defaultVia(4, {192, 168, 0, 1});
    wifi.metric = 600;
    Route wired = defaultVia(2, {192, 168, 1, 1});
    wired.metric = 100;
    Route other = defaultVia(3, {10, 0, 0, 1});
    // Table 200 also fits in the header byte; this default is left out of the result.
    other.table = 200;
    const auto routes = LANRouteGateway::defaultRoutes(
        RouteDumpBuilder().route(wifi).route(lanRoute(2)).route(other).route(wired).done().bytes(), namer);
    // The lan route and the table-200 default are dropped, and the rest keep dump order rather
    // than being sorted by metric, so the higher metric comes first.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].interfaceName, QStringLiteral("wlp2s0"));
    EXPECT_EQ(routes[0].metric, 600u);
    EXPECT_EQ(routes[1].interfaceName, QStringLiteral("en0"));
}

TEST(LANRouteGateway, IPv4TextNeedsFourBytesOfFamilyInet) {
    const char address[] = {char(192), char(168), 1, 1};
    // Only family AF_INET with four bytes gives text; another family or a shorter view gives
    // nullopt.
    EXPECT_EQ(QVIPv4String(AF_INET, QByteArrayView(address, 4)), QStringLiteral("192.168.1.1"));
    EXPECT_EQ(QVIPv4String(AF_INET6, QByteArrayView(address, 4)), std::nullopt);
    EXPECT_EQ(QVIPv4String(AF_INET, QByteArrayView(address, 3)), std::nullopt);
}

TEST(LANRouteGateway, LiveLookupAnswersWithAReason) {
    QString reason;
    // Runs against the host's real routing table; the gateway returned is ignored.
    QVDefaultGatewayForInterface(QStringLiteral("lo"), &reason);
    // The loopback never carries the default route, so this is a miss of some kind, but a real one.
    EXPECT_FALSE(reason.isEmpty());
    // A reason starting with sysctl_ would mean the dump itself could not be read.
    EXPECT_FALSE(reason.startsWith(u"sysctl_")) << reason.toStdString();
}

} // namespace
} // namespace qv
