/*
 * Checks the LAN readers against a real network built in Linux network namespaces. Inside the home
 * namespace the reader should find the home link, its /24 addressing and the router as gateway,
 * and MonitorLAN should accept the link even though its type is unknown. Deleting the default
 * route then removes the gateway, and the same lookup gives no LAN.
 */
#include "Core/Utilities/LANNetworkInfoReader.h"
#include "Core/Utilities/MonitorLAN.h"
#include "Core/Utilities/NetworkPathMonitor.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RouterNetwork.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(LANNamespace, ReadsFactsAndGatewayOfTheHomeLink) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto network = test::RouterNetwork::create();
    ASSERT_TRUE(network) << network.error().toStdString();
    auto& net = **network;
    const auto inside = net.home().enter();
    ASSERT_TRUE(inside.ok());

    const auto facts = LANNetworkInfoReader().current();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->interfaceName, net.homeLink());
    EXPECT_EQ(facts->localIPAddress, net.homeAddress());
    EXPECT_EQ(facts->subnetMask, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(facts->prefixLength, 24);
    EXPECT_EQ(facts->networkAddress, QStringLiteral("10.77.0.0"));
    EXPECT_EQ(facts->gatewayIPAddress, net.routerAddress());
    ASSERT_TRUE(facts->gatewayLookupReason);
    EXPECT_TRUE(facts->gatewayLookupReason->startsWith(u"ok interface=qv0 routeIf=qv0 msgs="))
        << facts->gatewayLookupReason->toStdString();

    // The link is a veth pair, neither Wi-Fi nor wired Ethernet; the gateway still makes it usable.
    const auto type = test::runCoroutine(NetworkPathMonitor().currentNetworkTypeValue());
    EXPECT_EQ(type, QStringLiteral("unknown"));
    // The outer value is the coroutine's result and the inner one is the LAN, so both must be set.
    const auto lan = test::runCoroutine(MonitorLAN::current(QStringLiteral("unknown")));
    ASSERT_TRUE(lan && *lan);
    EXPECT_EQ((*lan)->name, net.homeLink());
    EXPECT_EQ((*lan)->index, net.homeLinkIndex());
    EXPECT_EQ((*lan)->gateway, net.routerAddress());

    // Without the default route there is no gateway, and an "unknown" network is not measured.
    ASSERT_TRUE(
        net.home().ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")}).ok());
    const auto bare = LANNetworkInfoReader().current();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->gatewayIPAddress, std::nullopt);
    EXPECT_TRUE(bare->gatewayLookupReason->startsWith(u"no_default_route interface=qv0"))
        << bare->gatewayLookupReason->toStdString();
    // The lookup itself succeeds but its inner value is empty: without a gateway, a link of
    // unknown type is not monitored.
    const auto none = test::runCoroutine(MonitorLAN::current(QStringLiteral("unknown")));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

} // namespace
} // namespace qv
