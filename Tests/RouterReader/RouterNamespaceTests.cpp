/*
 * Runs the real neighbour-table lookup and identity reader inside test network namespaces, with
 * the router holding the other end of a veth pair. The first test shows that the table starts
 * without the gateway, the reader sends one ping to fill it, and a second read finds it with no
 * further ping. The second test points the default route at an address no host holds and expects,
 * after one ping, an identity without a hardware address.
 */
#include "MacMonitor/Sources/Services/MacARP.h"
#include "MacMonitor/Sources/Services/MacRouterIdentityReader.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RouterNetwork.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace qv {
namespace {

// The router's end of the veth pair as `ip link` shows it.
std::optional<QString> routerLinkAddress(test::RouterNetwork& net) {
    const auto shown =
        net.router().ip({QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("qv0")});
    // Seventeen characters is the lower-case xx:xx:xx:xx:xx:xx form of a six-byte address.
    const auto match = QRegularExpression(QStringLiteral("link/ether ([0-9a-f:]{17})"))
                           .match(QString::fromUtf8(shown.output));
    // A failed command and output without a link/ether line both give nothing, which the tests
    // then assert against.
    if (!shown.ok() || !match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1);
}

// Live sources that count the pings they send.
MacRouterIdentityReader::Sources countingPings(std::shared_ptr<int> pings) {
    auto sources = MacRouterIdentityReader::liveSources();
    // The live ping is captured by value before the field is overwritten, so the wrapper calls it
    // and not itself. The counter is shared so that the test can read it after the reader
    // finishes.
    sources.ping = [live = sources.ping, pings](QString host, qint64 count, double interval, quint32 index) {
        ++*pings;
        return live(std::move(host), count, interval, index);
    };
    return sources;
}

TEST(RouterNamespace, ReadsTheRoutersHardwareAddressAfterOnePing) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto network = test::RouterNetwork::create();
    ASSERT_TRUE(network) << network.error().toStdString();
    auto& net = **network;
    const auto routerMac = routerLinkAddress(net);
    ASSERT_TRUE(routerMac);
    const auto inside = net.home().enter();
    ASSERT_TRUE(inside.ok());

    // A fresh namespace has not resolved its gateway yet: the reader pings it to fill the table.
    EXPECT_EQ(MacARP::hardwareAddress(net.routerAddress()), std::nullopt);
    auto pings = std::make_shared<int>(0);
    const auto first = test::runCoroutine(MacRouterIdentityReader::current(countingPings(pings)));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, (RouterIdentity{net.routerAddress(), QStringLiteral("10.77.0.0/24"), routerMac}));
    EXPECT_EQ(*pings, 1);

    // Now the table knows it, and no ping goes out.
    const auto second = test::runCoroutine(MacRouterIdentityReader::current(countingPings(pings)));
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->hardwareAddress, routerMac);
    // The count stays at 1 because the second read found the address without pinging.
    EXPECT_EQ(*pings, 1);
    EXPECT_EQ(MacARP::hardwareAddress(net.routerAddress()), routerMac);
}

TEST(RouterNamespace, AGatewayNobodyHoldsGivesAnIdentityWithoutHardwareAddress) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto network = test::RouterNetwork::create();
    ASSERT_TRUE(network) << network.error().toStdString();
    auto& net = **network;
    ASSERT_TRUE(net.home().setDefaultRoute(QStringLiteral("10.77.0.99")));
    const auto inside = net.home().enter();
    ASSERT_TRUE(inside.ok());

    auto pings = std::make_shared<int>(0);
    const auto identity = test::runCoroutine(MacRouterIdentityReader::current(countingPings(pings)));
    ASSERT_TRUE(identity && *identity);
    // The reader still returns the gateway and subnet when the ping gets no answer, leaving the
    // hardware address empty.
    EXPECT_EQ(**identity,
              (RouterIdentity{QStringLiteral("10.77.0.99"), QStringLiteral("10.77.0.0/24"), std::nullopt}));
    EXPECT_EQ(*pings, 1);
}

} // namespace
} // namespace qv
