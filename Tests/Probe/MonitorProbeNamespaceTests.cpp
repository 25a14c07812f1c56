/*
 * Runs MonitorProbe inside real network namespaces: a home namespace linked to a router namespace.
 * The router also holds the internet target on its loopback, so pings and connects to it cross the
 * home namespace's default route. The tests open TCP listeners in the router to make the target
 * answer, turn off the router's ping replies, time a connect out against a silent address, and add
 * a VPN tun link that takes over the default route. Readings are taken while the thread is inside
 * the home namespace, and TearDown closes every descriptor the tests collect. The tests skip where
 * namespaces cannot be made.
 */
#include "Core/Monitoring/Engine/MonitorProbe.h"
#include "Core/Utilities/LANNetworkInfoReader.h"
#include "Core/Utilities/MonitorLAN.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RouterNetwork.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Inside the router namespace: the "internet target" is an address of the router itself, reached
// through the home namespace's default route.
const QString internetTarget = QStringLiteral("10.99.0.1");

// A TCP listener inside `space`; a listening socket completes handshakes without anyone accepting.
int listenInside(test::NetworkNamespace& space, const QString& address, quint16 port) {
    // The socket is created inside the router namespace and stays bound there after its descriptor
    // is handed back out; an empty result from runInside also becomes -1.
    const auto fd = space.runInside([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        // SO_REUSEADDR lets a port still held in TIME_WAIT from an earlier test be bound again.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
        // Nobody ever calls accept: the kernel completes handshakes into the backlog of 8, which
        // is enough for the probe's few connects. On failure the socket is closed and -1 is
        // returned, and listenOnRouter turns that into a test failure.
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(fd, 8) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    });
    return fd.value_or(-1);
}

class MonitorProbeNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
        auto network = test::RouterNetwork::create();
        ASSERT_TRUE(network) << network.error().toStdString();
        m_network = std::move(*network);
        // The router gets the internet target as a /32 on its loopback, so that address is
        // answered by the router itself.
        ASSERT_TRUE(
            m_network->router()
                .ip({QStringLiteral("addr"), QStringLiteral("add"), internetTarget + QStringLiteral("/32"),
                     QStringLiteral("dev"), QStringLiteral("lo")})
                .ok());
    }
    void TearDown() override {
        // m_listeners also holds the tun descriptor, so closing it here removes the VPN link as
        // well.
        for (const int fd : m_listeners) {
            ::close(fd);
        }
    }

    void listenOnRouter(const QString& address, quint16 port) {
        const int fd = listenInside(m_network->router(), address, port);
        ASSERT_GE(fd, 0);
        m_listeners.push_back(fd);
    }

    // Both the ping and connect target and the name lookup host point at the router, so no traffic
    // leaves the test network. The home namespace stays entered while inside is alive, so the
    // probe's sockets are made there. runCoroutine is given up to 20 seconds.
    std::optional<MonitorReading> readInsideHome() {
        MonitorProbeSettings settings;
        settings.internetTarget = internetTarget;
        settings.nameLookupHost = internetTarget;
        auto speed = std::make_shared<SpeedTestService>(false);
        MonitorProbe probe(speed, settings);
        const auto inside = m_network->home().enter();
        EXPECT_TRUE(inside.ok());
        return test::runCoroutine(probe.takeReading(Date{std::chrono::minutes(29000000) + 42s}, true), 20s);
    }

    std::unique_ptr<test::RouterNetwork> m_network;
    std::vector<int> m_listeners;
};

TEST_F(MonitorProbeNamespaceTest, AnsweringRouterAndInternet) {
    // A listener on port 443 lets the connect to the target succeed, and pings are answered, so
    // delay, loss and jitter are all present, with no loss.
    listenOnRouter(internetTarget, 443);
    const auto reading = readInsideHome();
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->takenAt, QStringLiteral("2025-02-19T21:20:00Z"));
    EXPECT_TRUE(reading->internetReachable);
    EXPECT_TRUE(reading->routerReachable);
    ASSERT_TRUE(reading->delayMs && reading->lossPercent && reading->jitterMs);
    EXPECT_EQ(*reading->lossPercent, 0);
    EXPECT_LT(*reading->delayMs, 1000);
    EXPECT_EQ(reading->dnsOk, true);
    // A veth link is neither Wi-Fi nor wired Ethernet: no router hop, no speed test.
    EXPECT_FALSE(reading->onWifi);
    EXPECT_EQ(reading->routerDelayMs, std::nullopt);
    EXPECT_EQ(reading->downloadMbps, std::nullopt);
}

TEST_F(MonitorProbeNamespaceTest, SilentPingsFallBackToTcp) {
    // With pings off, a delay can only come from a TCP connect; loss and jitter need pings and
    // stay empty in both blocks.
    ASSERT_TRUE(m_network->router().setAnswersPings(false));
    {
        // Nothing listens: the internet connect is refused (not counted), the router's refusal counts.
        const auto reading = readInsideHome();
        ASSERT_TRUE(reading);
        EXPECT_FALSE(reading->internetReachable);
        EXPECT_TRUE(reading->routerReachable);
        EXPECT_EQ(reading->delayMs, std::nullopt);
        EXPECT_EQ(reading->lossPercent, std::nullopt);
        EXPECT_EQ(reading->jitterMs, std::nullopt);
    }
    {
        // Once something listens on 443, the connect time becomes the delay.
        listenOnRouter(internetTarget, 443);
        const auto reading = readInsideHome();
        ASSERT_TRUE(reading);
        EXPECT_TRUE(reading->internetReachable);
        EXPECT_TRUE(reading->routerReachable);
        ASSERT_TRUE(reading->delayMs);
        EXPECT_LT(*reading->delayMs, 1000);
        EXPECT_EQ(reading->lossPercent, std::nullopt);
    }
}

TEST_F(MonitorProbeNamespaceTest, ConnectTimesOutOnASilentAddressAndRouterPortsAllEnd) {
    const auto inside = m_network->home().enter();
    ASSERT_TRUE(inside.ok());
    const MonitorLAN lan{m_network->homeLink(), m_network->homeLinkIndex(), m_network->routerAddress(),
                         std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    // connectMs gives an optional around an optional time. The outer value must be present; the
    // inner one is empty when no time was taken. To the silent address it waits out the whole 300
    // ms timeout.
    const auto silent =
        test::runCoroutine(MonitorProbe::connectMs(m_network->silentAddress(), 443, lan, 300ms, true));
    ASSERT_TRUE(silent);
    EXPECT_EQ(*silent, std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // Refused counts only when asked to.
    const auto refused =
        test::runCoroutine(MonitorProbe::connectMs(m_network->routerAddress(), 80, lan, 1s, true));
    ASSERT_TRUE(refused && *refused);
    const auto notCounted =
        test::runCoroutine(MonitorProbe::connectMs(m_network->routerAddress(), 80, lan, 1s, false));
    ASSERT_TRUE(notCounted);
    EXPECT_EQ(*notCounted, std::nullopt);
    // Without a LAN, the name lookup check reports false even though a host is given.
    const auto noLan = test::runCoroutine(MonitorProbe::nameLookupWorks(internetTarget, std::nullopt));
    EXPECT_EQ(noLan, false);
}

// A VPN as most clients make one: a tun link, owned by a process that keeps it open, holding the
// default route with a better metric than the home link's. The home link stays the measured one:
// its facts and gateway, the pings, the connects and the router check all go over it.
TEST_F(MonitorProbeNamespaceTest, AVpnHoldingTheDefaultRouteIsNotTheHomeLink) {
    const QString vpn = QStringLiteral("vpn0");
    // The tun link is made in the home namespace by opening it there; it lives while `tun` is open.
    const auto tun = m_network->home().runInside([&] {
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        ifreq request{};
        // IFF_NO_PI means packets carry no extra info header. TUNSETIFF creates the link named in
        // ifr_name, and strncpy leaves room for the terminator inside IFNAMSIZ.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "vpn0", IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    });
    // A system without a tun device, or without the right to make one, skips the test.
    if (!tun || *tun < 0) {
        GTEST_SKIP() << "no tun device here";
    }
    // Keeping the descriptor alive keeps the link alive; TearDown closes it with the listeners.
    m_listeners.push_back(*tun);
    auto& home = m_network->home();
    const auto ip = [&](QStringList arguments) {
        const auto done = home.ip(arguments);
        EXPECT_TRUE(done.ok()) << arguments.join(u' ').toStdString() << ": " << done.output.toStdString();
    };
    ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.200.0.2/32"), QStringLiteral("dev"),
        vpn});
    ip({QStringLiteral("link"), QStringLiteral("set"), vpn, QStringLiteral("up")});
    // The home link's default route is first given metric 100, the old metric-0 route is removed,
    // and the VPN route is added with metric 50. This way the VPN wins the default route while the
    // home route stays behind it.
    ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"), QStringLiteral("via"),
        m_network->routerAddress(), QStringLiteral("dev"), m_network->homeLink(), QStringLiteral("metric"),
        QStringLiteral("100")});
    ip({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default"), QStringLiteral("metric"),
        QStringLiteral("0")});
    ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"), vpn,
        QStringLiteral("metric"), QStringLiteral("50")});
    const auto routes = home.ip({QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")});
    // This checks that the VPN route is listed first, so it is the one unbound traffic would take.
    ASSERT_TRUE(routes.output.startsWith("default dev vpn0")) << routes.output.toStdString();
    listenOnRouter(internetTarget, 443);

    {
        const auto inside = home.enter();
        ASSERT_TRUE(inside.ok());
        // Both readers must still pick the home link and the router as its gateway, even though
        // the VPN holds the default route.
        const auto facts = LANNetworkInfoReader().current();
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->interfaceName, m_network->homeLink());
        EXPECT_EQ(facts->gatewayIPAddress, m_network->routerAddress());
        const auto lan = test::runCoroutine(MonitorLAN::current(QStringLiteral("unknown")));
        ASSERT_TRUE(lan && *lan);
        EXPECT_EQ((*lan)->name, m_network->homeLink());
        EXPECT_EQ((*lan)->gateway, m_network->routerAddress());
    }
    // Unbound traffic would vanish into the tun link, which nobody reads.
    const auto reading = readInsideHome();
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->internetReachable);
    EXPECT_TRUE(reading->routerReachable);
    ASSERT_TRUE(reading->lossPercent);
    // Zero loss shows the pings were bound to the home link rather than lost in the tun link.
    EXPECT_EQ(*reading->lossPercent, 0);
    EXPECT_EQ(reading->dnsOk, true);
}

} // namespace
} // namespace qv
