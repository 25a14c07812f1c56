/*
 * Tests the ping series summary and the MonitorPing runner. summarize turns a sent count and
 * round-trip times into counts, loss, delays and jitter. SimplePingTest, acting as a SimplePing
 * delegate, matches replies to their send times. MonitorPing::run drives a whole series with a
 * deadline and is tried against a real router, a silent address, a failing lookup and a series
 * with no requests, each of which must leave no run active.
 */
#include "Core/Diagnostics/Probe/MonitorPing.h"
#include "Core/Diagnostics/Probe/SimplePingTest.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RouterNetwork.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <ostream>

using namespace qv;
using namespace std::chrono_literals;

namespace qv {
// Lets gtest print results readably in failure messages instead of as raw bytes.
inline void PrintTo(const SimplePingTestResult& r, std::ostream* out) {
    *out << "{sent " << r.sentCount << ", received " << r.receivedCount << ", loss " << r.lossPercent
         << ", min " << r.minLatencyMs << ", avg " << r.avgLatencyMs << ", max " << r.maxLatencyMs
         << ", jitter " << r.jitterMs << ", " << r.rttsMs.size() << " rtts}";
}
} // namespace qv

TEST(SimplePingTest, SummaryCountsLossDelaysAndJitter) {
    struct Case {
        const char* what;
        qint64 sent;
        QList<double> rtts;
        SimplePingTestResult expected;
    };
    // Fields in order are sent, received, loss %, min, avg, max, jitter and round trips. Jitter is
    // the median of absolute differences between successive round trips: 10, 30, 20, 60 gives 20,
    // 10, 40, median 20, while 10, 30, 20 gives 20 and 10, averaged to 15. Received is capped at
    // sent, so three replies to two requests count as 2 with 0 loss, yet all three times enter the
    // statistics. Nothing sent gives 0 loss.
    const Case cases[] = {
        {"all lost", 5, {}, {5, 0, 100, 0, 0, 0, 0, {}}},
        {"nothing sent", 0, {}, {0, 0, 0, 0, 0, 0, 0, {}}},
        {"one reply", 1, {12.5}, {1, 1, 0, 12.5, 12.5, 12.5, 0, {12.5}}},
        {"odd number of differences", 4, {10, 30, 20, 60}, {4, 4, 0, 10, 30, 60, 20, {10, 30, 20, 60}}},
        {"even number of differences", 3, {10, 30, 20}, {3, 3, 0, 10, 20, 30, 15, {10, 30, 20}}},
        {"one of ten lost",
         10,
         {1, 1, 1, 1, 1, 1, 1, 1, 1},
         {10, 9, 10, 1, 1, 1, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}}},
        {"more replies than requests", 2, {4, 6, 8}, {2, 2, 0, 4, 6, 8, 2, {4, 6, 8}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SimplePingTest::summarize(c.sent, c.rtts), c.expected) << c.what;
    }
}

TEST(SimplePingTest, TimesEachRequestOnceAndIgnoresStrayReplies) {
    SimplePingTest series(QStringLiteral("127.0.0.1"));
    SimplePing pinger(QStringLiteral("127.0.0.1"));
    // A fixed clock value keeps the round trips exact. Request 8, sent at +1 ms and answered at +4
    // ms, gives 3; request 7, sent at +0 and answered at +5 ms, gives 5. Round trips are listed in
    // reply order.
    const SimplePing::Clock::time_point t0{std::chrono::seconds(100)};

    series.didSendPacket(pinger, {}, 7, t0);
    series.didSendPacket(pinger, {}, 8, t0 + 1ms);
    series.didReceivePingResponsePacket(pinger, {}, 8, t0 + 4ms);
    series.didReceivePingResponsePacket(pinger, {}, 8, t0 + 9ms); // duplicate
    series.didReceivePingResponsePacket(pinger, {}, 3, t0 + 9ms); // never sent
    series.didReceivePingResponsePacket(pinger, {}, 7, t0 + 5ms);
    EXPECT_EQ(series.rttsMs(), (QList<double>{3.0, 5.0}));
}

TEST(MonitorPing, MeasuresRouterAndLossInsideANetworkNamespace) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto made = test::RouterNetwork::create();
    ASSERT_TRUE(made.has_value()) << made.error().toStdString();
    auto& network = **made;
    // Entering the home namespace makes the sockets MonitorPing opens belong to it.
    const auto inside = network.home().enter();
    ASSERT_TRUE(inside.ok());

    struct Case {
        const char* what;
        QString host;
        quint32 interfaceIndex;
        bool routerAnswers;
        qint64 received;
    };
    const Case cases[] = {
        {"router, unbound", network.routerAddress(), 0, true, 4},
        {"router, bound to the veth link", network.routerAddress(), network.homeLinkIndex(), true, 4},
        {"silent address", network.silentAddress(), 0, true, 0},
        {"router dropping pings", network.routerAddress(), network.homeLinkIndex(), false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(network.router().setAnswersPings(c.routerAnswers).has_value());
        QElapsedTimer clock;
        clock.start();
        // Four requests 50 ms apart, bound to the given interface when the index is nonzero.
        const auto result = test::runCoroutine(MonitorPing::run(c.host, 4, 0.05, c.interfaceIndex), 10s);
        ASSERT_TRUE(result.has_value()) << c.what;
        EXPECT_EQ(result->sentCount, 4) << c.what;
        EXPECT_EQ(result->receivedCount, c.received) << c.what;
        EXPECT_DOUBLE_EQ(result->lossPercent, 100.0 * double(4 - c.received) / 4.0) << c.what;
        EXPECT_EQ(result->rttsMs.size(), c.received) << c.what;
        if (c.received > 0) {
            EXPECT_GE(result->minLatencyMs, 0.0) << c.what;
            EXPECT_LT(result->maxLatencyMs, 500.0) << c.what;
        }
        // Three gaps of 50 ms, then the 1 s finish delay.
        EXPECT_GE(clock.elapsed(), 1100) << c.what;
        // Each run must leave no series registered, whatever its outcome.
        EXPECT_EQ(MonitorPing::activeCount(), 0u) << c.what;
    }
}

TEST(MonitorPing, ComesBackEmptyAtOnceWhenThePingerFails) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    // An empty namespace: the name lookup fails without leaving the machine.
    auto space = test::NetworkNamespace::create(QStringLiteral("runner"));
    ASSERT_TRUE(space.has_value()) << space.error().toStdString();
    const auto inside = (*space)->enter();
    ASSERT_TRUE(inside.ok());

    QElapsedTimer clock;
    clock.start();
    // By the deadline rule in the last test, 5 requests at 1 s give 8 s; the lookup failure has to
    // end the run well before that.
    const auto result =
        test::runCoroutine(MonitorPing::run(QStringLiteral("no-such-host.invalid"), 5, 1.0, 0), 10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, MonitorPing::empty());
    EXPECT_LT(clock.elapsed(), 5000) << "well before the 8 s deadline";
    EXPECT_EQ(MonitorPing::activeCount(), 0u);
}

TEST(MonitorPing, SeriesThatNeverReportsEndsEmptyAtTheDeadline) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto space = test::NetworkNamespace::create(QStringLiteral("deadline"));
    ASSERT_TRUE(space.has_value()) << space.error().toStdString();
    const auto inside = (*space)->enter();
    ASSERT_TRUE(inside.ok());

    // No requests: the series never reports, so only the deadline (0 x 1 s + 3 s) ends it.
    QElapsedTimer clock;
    clock.start();
    // A count of 0 means no requests at all.
    const auto result = test::runCoroutine(MonitorPing::run(QStringLiteral("127.0.0.1"), 0, 1.0, 0), 10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, MonitorPing::empty());
    // Bounds around the 3 s deadline, with room for scheduling.
    EXPECT_GE(clock.elapsed(), 2950);
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_EQ(MonitorPing::activeCount(), 0u);
}
