/*
 * Tests the pure parts of MonitorProbe without any network: rounding and capping of values,
 * building a MonitorReading from collected Measurements, the rule for when a speed test may run,
 * and the router hop figures. Helpers make a fixed time, a ping series whose loss is computed from
 * its counts, a Wi-Fi LAN with or without a gateway, and a quiet baseline measurement that each
 * case then changes.
 */
#include "Core/Monitoring/Engine/MonitorProbe.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

using Measurements = MonitorProbe::Measurements;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Seconds and a quarter second are added so the expected takenAt shows they are cut off:
// 10:15:42.250 reads as 10:15:00.
Date at(int hour, int minute, int second) {
    using namespace std::chrono;
    return Date{sys_days{year{2025} / 3 / 1} + hours(hour) + minutes(minute) + seconds(second) +
                milliseconds(250)};
}

SimplePingTestResult series(qint64 sent, qint64 received, QList<double> rtts = {}, double avg = 0,
                            double jitter = 0) {
    SimplePingTestResult result;
    result.sentCount = sent;
    result.receivedCount = received;
    // Loss is the share of sent pings with no reply, in percent: 20 sent and 19 received gives 5.
    // Nothing sent counts as 100 instead of dividing by zero.
    result.lossPercent = sent > 0 ? double(sent - received) / double(sent) * 100 : 100;
    result.avgLatencyMs = avg;
    result.jitterMs = jitter;
    result.rttsMs = std::move(rtts);
    return result;
}

MonitorLAN lan(bool gateway = true) {
    return MonitorLAN{QStringLiteral("wlp2s0"), 3,
                      gateway ? std::optional<QString>(QStringLiteral("192.168.1.1")) : std::nullopt,
                      std::nullopt};
}

// A Wi-Fi reading whose internet ping had no reply and whose router check found nothing.
Measurements quiet() {
    Measurements m;
    m.networkType = QStringLiteral("wifi");
    m.lan = lan();
    m.internetPing = series(20, 0);
    m.router.ping = series(3, 0);
    m.nameLookupWorks = true;
    return m;
}

TEST(MonitorProbeReading, RoundsToOneDecimalWithinItsCap) {
    // rounded keeps one decimal, rounds halves up and clamps to the cap, turning negatives,
    // infinity and NaN into 0. For example, 23.456 gives 23.5, 0.05 gives 0.1 while 0.04 gives 0,
    // and 70000 with a cap of 60000 gives 60000.
    const std::vector<std::tuple<double, double, double>> cases{
        {23.456, 60000, 23.5}, {1.25, 60000, 1.3}, {18.04, 60000, 18}, {2.0 / 3 * 100, 100, 66.7},
        {70000, 60000, 60000}, {0, 60000, 0},      {-3, 60000, 0},     {inf, 60000, 0},
        {nan, 60000, 0},       {0.04, 60000, 0},   {0.05, 60000, 0.1},
    };
    for (const auto& [value, cap, expected] : cases) {
        EXPECT_DOUBLE_EQ(MonitorProbe::rounded(value, cap), expected) << value;
    }
    // speedValue caps at 10000 and rounds the same way. Zero, negatives, NaN and a missing value
    // give no speed at all, while infinity gives 0.
    EXPECT_EQ(MonitorProbe::speedValue(12000), 10000);
    EXPECT_EQ(MonitorProbe::speedValue(94.44), 94.4);
    EXPECT_EQ(MonitorProbe::speedValue(inf), 0);
    EXPECT_EQ(MonitorProbe::speedValue(0), std::nullopt);
    EXPECT_EQ(MonitorProbe::speedValue(-1), std::nullopt);
    EXPECT_EQ(MonitorProbe::speedValue(nan), std::nullopt);
    EXPECT_EQ(MonitorProbe::speedValue(std::nullopt), std::nullopt);
}

TEST(MonitorProbeReading, DerivesFieldsFromMeasurements) {
    struct Case {
        const char* name;
        Measurements measured;
        MonitorReading expected;
    };
    std::vector<Case> cases;
    {
        Measurements m = quiet();
        // With 19 of 20 replies, loss is 5, the 23.456 average becomes a delay of 23.5 and the
        // 1.25 jitter becomes 1.3.
        m.internetPing = series(20, 19, {}, 23.456, 1.25);
        cases.push_back({"19 of 20 replies", m, {}});
        auto& r = cases.back().expected;
        r.internetReachable = r.routerReachable = true;
        r.delayMs = 23.5;
        r.lossPercent = 5;
        r.jitterMs = 1.3;
    }
    {
        Measurements m = quiet();
        // With every ping lost, the connect time of 18.04 becomes the delay of 18, and loss and
        // jitter stay empty.
        m.connectMs = 18.04;
        cases.push_back({"pings filtered, TCP ready", m, {}});
        auto& r = cases.back().expected;
        r.internetReachable = r.routerReachable = true;
        r.delayMs = 18;
    }
    {
        Measurements m = quiet();
        // Nothing answered, so every field keeps its default apart from the time, onWifi and
        // dnsOk, which the loop below sets.
        cases.push_back({"pings filtered, TCP refused", m, {}});
    }
    {
        Measurements m = quiet();
        m.router.answered = true;
        cases.push_back({"router drops pings but refuses TCP", m, {}});
        cases.back().expected.routerReachable = true;
    }
    {
        Measurements m = quiet();
        // Without a gateway, the router's own answer is ignored and routerReachable copies
        // internetReachable.
        m.lan = lan(false);
        m.router.answered = true;
        m.connectMs = 40;
        cases.push_back({"no gateway: router follows the internet", m, {}});
        auto& r = cases.back().expected;
        r.internetReachable = r.routerReachable = true;
        r.delayMs = 40;
    }
    {
        Measurements m = quiet();
        // The delay of 3.1 is the middle of 2.9, 3.1 and 40, so one slow reply does not pull the
        // router delay up.
        m.router = {true, series(3, 3, {3.1, 2.9, 40})};
        cases.push_back({"wifi router hop", m, {}});
        auto& r = cases.back().expected;
        r.routerReachable = true;
        r.routerDelayMs = 3.1;
        r.routerLossPercent = 0;
    }
    {
        Measurements m = quiet();
        // -1 and infinity are dropped, leaving 3 and 5, whose middle is 4. Two of three replies
        // gives 33.3 percent loss after rounding.
        m.router = {true, series(3, 2, {3.0, 5.0, -1, inf})};
        cases.push_back({"two of three, odd times dropped", m, {}});
        auto& r = cases.back().expected;
        r.routerReachable = true;
        r.routerDelayMs = 4;
        r.routerLossPercent = 33.3;
    }
    {
        Measurements m = quiet();
        m.networkType = QStringLiteral("ethernet");
        // On ethernet the router hop is left out even though the router answered, and the 70000 ms
        // average is capped at 60000.
        m.router = {true, series(3, 3, {1, 1, 1})};
        m.internetPing = series(20, 20, {}, 70000, 0);
        cases.push_back({"ethernet: no router hop, capped delay", m, {}});
        auto& r = cases.back().expected;
        r.internetReachable = r.routerReachable = true;
        r.delayMs = 60000;
        r.lossPercent = 0;
        r.jitterMs = 0;
        r.onWifi = false;
    }
    {
        Measurements m = quiet();
        m.connectMs = 10;
        m.speedTestRan = true;
        // A download of 12000 is capped at 10000, and an upload of 0 is dropped, not reported.
        m.downloadMbps = 12000;
        m.uploadMbps = 0;
        cases.push_back({"speeds capped and dropped", m, {}});
        auto& r = cases.back().expected;
        r.internetReachable = r.routerReachable = true;
        r.delayMs = 10;
        r.downloadMbps = 10000;
    }
    {
        // Without a LAN, neither reachability flag is set, and dnsOk is false even though the name
        // lookup worked.
        Measurements m;
        m.networkType = QStringLiteral("wifi");
        m.nameLookupWorks = true;
        cases.push_back({"no local network", m, {}});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& expected = c.expected;
        expected.takenAt = QStringLiteral("2025-03-01T10:15:00Z");
        if (c.measured.networkType == u"wifi") {
            expected.onWifi = true;
        }
        // dnsOk follows whether a LAN is present, not the nameLookupWorks flag.
        expected.dnsOk = c.measured.lan.has_value();
        const MonitorReading reading = MonitorProbe::reading(at(10, 15, 42), c.measured);
        EXPECT_EQ(reading, expected) << toJson(reading)->dump() << " vs " << toJson(expected)->dump();
    }
}

TEST(MonitorProbeReading, RunsTheSpeedTestOnlyOnReachableWifi) {
    Measurements m = quiet();
    m.connectMs = 12;
    // The speed test is allowed only when asked for, on Wi-Fi, and with the internet reached. The
    // quiet baseline has neither a connect time nor a ping reply, so it is refused.
    EXPECT_TRUE(MonitorProbe::speedTestAllowed(true, m));
    EXPECT_FALSE(MonitorProbe::speedTestAllowed(false, m));
    m.networkType = QStringLiteral("ethernet");
    EXPECT_FALSE(MonitorProbe::speedTestAllowed(true, m));
    m = quiet();
    EXPECT_FALSE(MonitorProbe::speedTestAllowed(true, m));
}

TEST(MonitorProbeReading, RouterHopNeedsWifiGatewayAndAReply) {
    // routerHop needs Wi-Fi, a gateway and at least one reply. The replies 2.0 and 4.0 give a
    // delay of 3.0, and with no reply even the loss is left out.
    const auto replies = series(3, 2, {2.0, 4.0});
    EXPECT_EQ(MonitorProbe::routerHop(true, true, replies).delayMs, 3.0);
    EXPECT_EQ(MonitorProbe::routerHop(false, true, replies).delayMs, std::nullopt);
    EXPECT_EQ(MonitorProbe::routerHop(true, false, replies).lossPercent, std::nullopt);
    EXPECT_EQ(MonitorProbe::routerHop(true, true, series(3, 0)).lossPercent, std::nullopt);
    // Replies whose times were all unusable still give the loss.
    const auto hop = MonitorProbe::routerHop(true, true, series(3, 3, {-1.0}));
    EXPECT_EQ(hop.delayMs, std::nullopt);
    EXPECT_EQ(hop.lossPercent, 0.0);
}

} // namespace
} // namespace qv
