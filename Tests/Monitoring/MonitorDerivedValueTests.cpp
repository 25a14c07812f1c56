/*
 * Checks two values that records compute rather than read from the wire: the connection state a
 * reading derives from its reachability flags and internet figures, and the link that update
 * advice yields from its URL text. Each test walks a table of cases, applies one change to a
 * baseline record and compares the derived value, naming the case on failure.
 */
#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Baseline where both reachability flags are true and no figure is set, so the state is good until
// a case changes what it names.
MonitorReading reachable() {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = true;
    reading.internetReachable = true;
    return reading;
}

} // namespace

TEST(MonitorDerivedValues, ServerStateJudgesReachabilityThenInclusiveThresholds) {
    struct Case {
        const char* name;
        std::function<void(MonitorReading&)> change;
        ConnectionSlotState expected;
    };
    // Thresholds are inclusive: 200 ms delay, 3 percent loss or 40 ms jitter already counts as
    // slow, while 199.9, 2.9 and 39.9 stay good. Router-side figures and download speed never
    // change the state. Either reachability flag being false gives down, even when the figures are
    // perfect or slow.
    const Case cases[] = {
        {"nothing measured", [](MonitorReading&) {}, ConnectionSlotState::good},
        {"delay 200", [](MonitorReading& r) { r.delayMs = 200.0; }, ConnectionSlotState::slow},
        {"loss 3", [](MonitorReading& r) { r.lossPercent = 3.0; }, ConnectionSlotState::slow},
        {"jitter 40", [](MonitorReading& r) { r.jitterMs = 40.0; }, ConnectionSlotState::slow},
        {"name lookup failed", [](MonitorReading& r) { r.dnsOk = false; }, ConnectionSlotState::slow},
        {"just under every threshold",
         [](MonitorReading& r) {
             r.delayMs = 199.9;
             r.lossPercent = 2.9;
             r.jitterMs = 39.9;
         },
         ConnectionSlotState::good},
        {"router figures never slow",
         [](MonitorReading& r) {
             r.routerDelayMs = 900.0;
             r.routerLossPercent = 100.0;
             r.downloadMbps = 0.1;
         },
         ConnectionSlotState::good},
        {"router unreachable, perfect figures",
         [](MonitorReading& r) {
             r.routerReachable = false;
             r.delayMs = 5.0;
             r.dnsOk = true;
         },
         ConnectionSlotState::down},
        {"internet unreachable, name lookup fine",
         [](MonitorReading& r) {
             r.internetReachable = false;
             r.dnsOk = true;
         },
         ConnectionSlotState::down},
        {"down wins over slow",
         [](MonitorReading& r) {
             r.internetReachable = false;
             r.delayMs = 500.0;
         },
         ConnectionSlotState::down},
    };
    for (const Case& c : cases) {
        MonitorReading reading = reachable();
        c.change(reading);
        EXPECT_EQ(reading.serverState(), c.expected) << c.name;
    }
}

TEST(MonitorDerivedValues, WebUrlIsOnlyAValidHttpsLink) {
    struct Case {
        std::optional<QString> url;
        bool hasLink;
    };
    // Only text with an https scheme, in any letter case, that parses without spaces yields a
    // link. Absent or empty text, other schemes, no scheme, a leading space and an inner space all
    // yield none. When a link comes back, its host must be the domain written in the text.
    const Case cases[] = {
        {std::nullopt, false},
        {QStringLiteral("https://quorvale.com/download?v=2.5"), true},
        {QStringLiteral("HTTPS://quorvale.com/download"), true},
        {QStringLiteral("http://quorvale.com/download"), false},
        {QStringLiteral("ftp://quorvale.com/download"), false},
        {QStringLiteral("quorvale.com/download"), false},
        {QStringLiteral("not a url"), false},
        {QStringLiteral(" https://quorvale.com/download"), false},
        {QStringLiteral("https://quorvale.com/a b"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        const MonitorUpdateInfo info{MonitorUpdateInfo::Status::available, std::nullopt, c.url};
        const auto link = info.webURL();
        EXPECT_EQ(link.has_value(), c.hasLink) << c.url.value_or(QStringLiteral("<absent>")).toStdString();
        if (link) {
            EXPECT_EQ(link->host(), QStringLiteral("quorvale.com"));
        }
    }
}
