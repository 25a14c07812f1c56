/*
 * Tests SimplePing, the delegate-driven pinger, both offline and for real inside network
 * namespaces. Recorder logs every delegate report and can send a burst of requests the moment
 * start reports an address, which is how the live tests generate traffic. waitUntil pumps the Qt
 * event loop, where the pinger's socket work and callbacks run. The offline tests cover sequence
 * numbering without a socket and the choice among resolved addresses. The live ones cover ping
 * sockets, the fallback to a raw socket that also sees the IP header, and fatal failures after
 * which a delegate may delete the pinger.
 */
#include "Core/Diagnostics/Probe/SimplePing.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RouterNetwork.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cerrno>
#include <functional>
#include <netdb.h>
#include <sys/socket.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Records every report; sends `burst` requests as soon as the pinger starts.
struct Recorder : SimplePingDelegate {
    // Number of requests to send from didStartWithAddress; 0 sends none.
    int burst = 0;
    bool started = false;
    std::vector<quint16> sent;
    std::vector<SimplePingError> sendFailures;
    std::vector<quint16> replies;
    std::vector<QByteArray> replyPackets;
    std::vector<QByteArray> unexpected;
    std::vector<double> roundTripsMs;
    // Send time per sequence, looked up when the reply arrives to get its round trip.
    std::map<quint16, Clock::time_point> sentAt;
    std::optional<SimplePingError> failure;
    // Called after a fatal failure is recorded; the tests use it to delete the pinger from inside
    // the callback.
    std::function<void(SimplePing&)> onFailure;

    void didStartWithAddress(SimplePing& pinger, const QByteArray&) override {
        started = true;
        for (int i = 0; i < burst; ++i) {
            pinger.sendPing();
        }
    }
    void didSendPacket(SimplePing&, const QByteArray&, quint16 sequence, Clock::time_point at) override {
        sent.push_back(sequence);
        sentAt[sequence] = at;
    }
    void didFailToSendPacket(SimplePing&, const QByteArray&, quint16, const SimplePingError& error) override {
        sendFailures.push_back(error);
    }
    void didReceivePingResponsePacket(SimplePing&, const QByteArray& packet, quint16 sequence,
                                      Clock::time_point at) override {
        replies.push_back(sequence);
        replyPackets.push_back(packet);
        // Round trip in milliseconds, measured from the send time recorded for the same sequence.
        roundTripsMs.push_back(std::chrono::duration<double, std::milli>(at - sentAt[sequence]).count());
    }
    void didReceiveUnexpectedPacket(SimplePing&, const QByteArray& packet) override {
        unexpected.push_back(packet);
    }
    void didFailWithError(SimplePing& pinger, const SimplePingError& error) override {
        failure = error;
        if (onFailure) {
            onFailure(pinger);
        }
    }
};

// Pumps events in waits of at most 20 ms until done holds or the limit passes. It then checks done
// once more, so a condition met on the last pass still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

} // namespace

TEST(SimplePing, SendWithoutSocketFailsWithBadDescriptorAndStillAdvancesThroughTheWrap) {
    SimplePing pinger(QStringLiteral("127.0.0.1"));
    Recorder recorder;
    pinger.setDelegate(&recorder);
    // stop before any start, twice, must be harmless.
    pinger.stop();
    pinger.stop();

    // Without a socket every send fails with EBADF, yet each still uses up a sequence number.
    // 65535 sends leave next at 65535 unwrapped, and the 65536th moves it to 0 and marks the wrap.
    for (int i = 0; i < 65535; ++i) {
        pinger.sendPing();
    }
    EXPECT_EQ(pinger.nextSequenceNumber(), 65535);
    EXPECT_FALSE(pinger.nextSequenceNumberHasWrapped());
    pinger.sendPing();
    EXPECT_EQ(pinger.nextSequenceNumber(), 0);
    EXPECT_TRUE(pinger.nextSequenceNumberHasWrapped());
    ASSERT_EQ(recorder.sendFailures.size(), 65536u);
    EXPECT_EQ(recorder.sendFailures.back(), SimplePingError::posix(EBADF));
    // Failed sends never report didSendPacket.
    EXPECT_TRUE(recorder.sent.empty());
}

TEST(SimplePing, ChoosesTheFirstAddressOfAnAllowedFamily) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    const QByteArray a4(reinterpret_cast<const char*>(&v4), sizeof v4);
    const QByteArray a6(reinterpret_cast<const char*>(&v6), sizeof v6);
    // One byte short of a sockaddr_in, so it is not taken as a usable IPv4 address.
    const QByteArray shortOne = a4.left(15);
    using Style = SimplePing::AddressStyle;
    // Any takes the first address whatever its family; a family filter takes the first of that
    // family. When no entry fits, the result is empty, as with the short one plus IPv6 under IPv4
    // or with an empty list.
    EXPECT_EQ(SimplePing::chooseAddress({a6, a4}, Style::Any), a6);
    EXPECT_EQ(SimplePing::chooseAddress({a6, a4}, Style::IPv4), a4);
    EXPECT_EQ(SimplePing::chooseAddress({a4, a6}, Style::IPv6), a6);
    EXPECT_EQ(SimplePing::chooseAddress({shortOne, a6}, Style::IPv4), std::nullopt);
    EXPECT_EQ(SimplePing::chooseAddress({}, Style::Any), std::nullopt);
}

TEST(SimplePing, PingsForRealInsideANetworkNamespace) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto made = test::RouterNetwork::create();
    ASSERT_TRUE(made.has_value()) << made.error().toStdString();
    auto& network = **made;
    const auto inside = network.home().enter();
    ASSERT_TRUE(inside.ok());

    struct Case {
        const char* what;
        QString host;
        quint32 interfaceIndex;
        bool answered;
    };
    // Binding to index 1, the loopback, leaves the router out of reach.
    const Case cases[] = {
        {"router, unbound", network.routerAddress(), 0, true},
        {"router, bound to the veth link", network.routerAddress(), network.homeLinkIndex(), true},
        {"loopback, unbound", QStringLiteral("127.0.0.1"), 0, true},
        {"IPv6 loopback", QStringLiteral("::1"), 0, true},
        {"silent address", network.silentAddress(), 0, false},
        {"router, bound to loopback", network.routerAddress(), 1, false},
    };
    for (const auto& c : cases) {
        SimplePing pinger(c.host);
        Recorder recorder;
        // Three requests go out as soon as the address is known, numbered 0, 1 and 2.
        recorder.burst = 3;
        pinger.setDelegate(&recorder);
        pinger.setBoundInterfaceIndex(c.interfaceIndex);
        pinger.start();
        if (c.answered) {
            EXPECT_TRUE(waitUntil([&] { return recorder.replies.size() >= 3; }, 5s)) << c.what;
            EXPECT_EQ(recorder.replies, (std::vector<quint16>{0, 1, 2})) << c.what;
            for (const double rtt : recorder.roundTripsMs) {
                EXPECT_GE(rtt, 0.0) << c.what;
                EXPECT_LT(rtt, 1000.0) << c.what;
            }
            // On a ping socket, replies arrive without the IP header.
            EXPECT_FALSE(pinger.receivesIPHeader()) << c.what;
        } else {
            // Nothing to wait for here; this only gives unanswered requests time to come back if
            // they were going to.
            waitUntil([] { return false; }, 500ms);
            EXPECT_TRUE(recorder.started) << c.what;
            EXPECT_TRUE(recorder.replies.empty()) << c.what;
            // Each request either went out or failed to send, and every one of them is accounted
            // for.
            EXPECT_EQ(recorder.sent.size() + recorder.sendFailures.size(), 3u) << c.what;
        }
        EXPECT_FALSE(recorder.failure.has_value()) << c.what;
        // Numbering advances once per request, whether or not it was sent or answered.
        EXPECT_EQ(pinger.nextSequenceNumber(), 3) << c.what;
    }
}

TEST(SimplePing, FallsBackToARawSocketWhereThePingSocketIsRefused) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto space = test::NetworkNamespace::create(QStringLiteral("raw"));
    ASSERT_TRUE(space.has_value()) << space.error().toStdString();
    // A low bound above the high one lets no group open ping sockets, forcing the raw-socket path.
    ASSERT_TRUE(
        (*space)->setSysctl(QStringLiteral("net/ipv4/ping_group_range"), QStringLiteral("1 0")).has_value());
    const auto inside = (*space)->enter();
    ASSERT_TRUE(inside.ok());

    SimplePing pinger(QStringLiteral("127.0.0.1"));
    Recorder recorder;
    recorder.burst = 2;
    pinger.setDelegate(&recorder);
    pinger.start();
    ASSERT_TRUE(waitUntil([&] { return recorder.replies.size() >= 2 || recorder.failure; }, 5s));
    if (recorder.failure) {
        // Raw sockets need privileges the test process may not have.
        GTEST_SKIP() << "this process may not open raw sockets either (errno " << recorder.failure->code
                     << ")";
    }
    EXPECT_TRUE(pinger.receivesIPHeader());
    // Replies are handed on from the ICMP header; our own requests, looped back, are not replies.
    for (const QByteArray& packet : recorder.replyPackets) {
        EXPECT_EQ(packet.size(), 64);
        EXPECT_EQ(packet[0], 0);
    }
    // A raw socket on loopback also reads the two requests the pinger sent, and these arrive as
    // unexpected packets.
    waitUntil([&] { return recorder.unexpected.size() >= 2; }, 1s);
    ASSERT_EQ(recorder.unexpected.size(), 2u);
    EXPECT_EQ(recorder.unexpected.front()[20], 8) << "the looped-back request, IP header and all";
}

TEST(SimplePing, FatalFailuresStopThePingerAndMayDestroyIt) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    // Inside an empty namespace, so a name lookup cannot leave the machine.
    auto space = test::NetworkNamespace::create(QStringLiteral("fail"));
    ASSERT_TRUE(space.has_value()) << space.error().toStdString();
    const auto inside = (*space)->enter();
    ASSERT_TRUE(inside.ok());

    struct Case {
        const char* what;
        QString host;
        SimplePing::AddressStyle style;
        quint32 interfaceIndex;
        SimplePingError::Domain domain;
        int code;
    };
    using Style = SimplePing::AddressStyle;
    using Domain = SimplePingError::Domain;
    const Case cases[] = {
        {"name that does not resolve", QStringLiteral("no-such-host.invalid"), Style::IPv4, 0,
         Domain::HostResolution, SimplePingError::kLookupFailed},
        {"IPv6-only host for IPv4 only", QStringLiteral("::1"), Style::IPv4, 0, Domain::HostResolution,
         SimplePingError::kNoUsableAddress},
        {"interface that does not exist", QStringLiteral("127.0.0.1"), Style::IPv4, 999999, Domain::Posix,
         ENXIO},
    };
    for (const auto& c : cases) {
        // Allocated on the heap because the failure callback deletes it.
        auto* pinger = new SimplePing(c.host);
        Recorder recorder;
        pinger->setDelegate(&recorder);
        pinger->setAddressStyle(c.style);
        pinger->setBoundInterfaceIndex(c.interfaceIndex);
        bool destroyed = false;
        // The delegate deletes the pinger inside its own failure report, so the pinger must not
        // use itself after making that call. Its host address is already empty by then.
        recorder.onFailure = [&](SimplePing& failed) {
            EXPECT_TRUE(failed.hostAddress().isEmpty()) << c.what;
            delete &failed;
            destroyed = true;
        };
        pinger->start();
        ASSERT_TRUE(waitUntil([&] { return destroyed; }, 10s)) << c.what;
        ASSERT_TRUE(recorder.failure.has_value()) << c.what;
        EXPECT_EQ(recorder.failure->domain, c.domain) << c.what;
        EXPECT_EQ(recorder.failure->code, c.code) << c.what;
        // Only a failed lookup carries lookupFailure details; the other failures leave it empty.
        EXPECT_EQ(recorder.failure->lookupFailure.has_value(),
                  c.code == SimplePingError::kLookupFailed && c.domain == Domain::HostResolution)
            << c.what;
        // Each failure comes before an address is reported, so didStartWithAddress never runs.
        EXPECT_FALSE(recorder.started) << c.what;
    }
}
