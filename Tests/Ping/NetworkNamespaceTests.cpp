/*
 * Checks the test network-namespace support itself. A RouterNetwork's router must answer pings
 * until told not to. A namespace entered on the current thread must allow unprivileged ping
 * sockets and be removed when destroyed.
 */
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/RouterNetwork.h"

#include <gtest/gtest.h>

#include <QFile>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv::test;

namespace {

bool pingOnce(NetworkNamespace& space, const QString& address) {
    // Runs the system ping with numeric output, one request and a one-second wait; success of the
    // run is the answer.
    return space
        .run({QStringLiteral("ping"), QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
              QStringLiteral("-W"), QStringLiteral("1"), address})
        .ok();
}

} // namespace

TEST(NetworkNamespace, RouterNetworkAnswersUntilToldToDropPings) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto network = RouterNetwork::create();
    ASSERT_TRUE(network.has_value()) << network.error().toStdString();
    auto& net = **network;

    EXPECT_TRUE(pingOnce(net.home(), net.routerAddress()));
    EXPECT_FALSE(pingOnce(net.home(), net.silentAddress()));
    ASSERT_TRUE(net.router().setAnswersPings(false).has_value());
    EXPECT_FALSE(pingOnce(net.home(), net.routerAddress()));
    // Index 1 belongs to the namespace's loopback, so the veth link must come later.
    EXPECT_GT(net.homeLinkIndex(), 1u);
}

TEST(NetworkNamespace, EnteredThreadMakesSocketsInsideWithPingAllowed) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto space = NetworkNamespace::create(QStringLiteral("enter"));
    ASSERT_TRUE(space.has_value()) << space.error().toStdString();

    const auto range = (*space)->runInside([] {
        QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().simplified() : QByteArray();
    });
    ASSERT_TRUE(range.has_value());
    // simplified() folds tabs and newlines, so the comparison ignores how the file separates the
    // two bounds; 0 to 2147483647 lets every group open ping sockets.
    EXPECT_EQ(*range, QByteArray("0\t2147483647").simplified());

    {
        // The guard keeps this thread inside the namespace until the end of the block.
        const auto inside = (*space)->enter();
        ASSERT_TRUE(inside.ok());
        // The namespace has only its loopback, so its own ping socket opens (the range is widened).
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const QString name = (*space)->name();
    space->reset();
    // Destroying the namespace removes its name under /run/netns.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/run/netns/") + name));
}
