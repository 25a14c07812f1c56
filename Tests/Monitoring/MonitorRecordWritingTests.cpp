/*
 * Checks how request records are written to JSON bytes. Keys come out in a fixed order with no
 * spaces, and absent optionals are left out, except in the power state, where they are written as
 * null. Each enumeration writes its wire string, any non-finite number fails the whole encoding,
 * and a reading list is unchanged by a write and read back. Small builders give a minimal and a
 * full reading and power state that the tables combine.
 */
#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace qv;

namespace {

// Sets only the four required fields; every optional figure is absent.
MonitorReading minimalReading() {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = true;
    reading.internetReachable = false;
    reading.onWifi = true;
    return reading;
}

// Sets every optional figure; 0.0, 512.0, 2.0 and 10.0 show that whole doubles are written with a
// fractional part.
MonitorReading fullReading() {
    MonitorReading reading = minimalReading();
    reading.internetReachable = true;
    reading.delayMs = 23.5;
    reading.lossPercent = 0.0;
    reading.jitterMs = 1.25;
    reading.dnsOk = false;
    reading.downloadMbps = 512.0;
    reading.uploadMbps = 40.5;
    reading.routerDelayMs = 2.0;
    reading.routerLossPercent = 10.0;
    return reading;
}

// reportedAt is set but never written: the expected bytes below have no such key, and the unset
// power fields appear as null instead of being left out.
MonitorPowerState batteryOnly() {
    MonitorPowerState power;
    power.source = MonitorPowerState::Source::battery;
    power.reportedAt = QStringLiteral("2025-03-01T14:05:00Z");
    return power;
}

MonitorPowerState fullPower() {
    MonitorPowerState power;
    power.source = MonitorPowerState::Source::external;
    power.batteryPercent = 87;
    power.lowPowerMode = false;
    power.thermal = MonitorPowerState::Thermal::serious;
    return power;
}

// Returns the bytes, or an empty array after recording the error, so a failed encode shows up as a
// mismatch rather than a crash.
template <typename T>
QByteArray encoded(const T& record) {
    const auto bytes = encode(record);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? std::string() : bytes.error().description.toStdString());
    return bytes.value_or(QByteArray());
}

} // namespace

TEST(MonitorRecordWriting, WritesListedKeyOrderAndLeavesAbsentFieldsOut) {
    MonitorStateRequest eventOnly{MonitorStateEvent::goingToSleep, std::nullopt, std::nullopt};
    MonitorStateRequest fullEvent{MonitorStateEvent::backHome, QStringLiteral("2025-03-01T14:05:00Z"),
                                  fullPower()};
    // The name holds a typographic apostrophe, double quotes and a newline. The writer must escape
    // the quotes and the newline and emit the apostrophe as raw UTF-8 bytes.
    PairingStartRequest start{QStringLiteral("Anna’s \"Mac\"\n"), MonitorPlatform::mac, std::nullopt,
                              QStringLiteral("c2VjcmV0")};
    PairingStartRequest startWithVersion = start;
    startWithVersion.appVersion = QStringLiteral("2.4.1");

    struct Case {
        const char* name;
        std::function<QByteArray()> encode;
        const char* expected;
    };
    // Keys follow each record's declared order, not alphabetical order: onWifi comes after the
    // internet figures and before the router ones. When appVersion is set, it sits between
    // platform and deviceSecret.
    const Case cases[] = {
        {"reading, every optional absent", [] { return encoded(minimalReading()); },
         R"({"takenAt":"2025-03-01T14:05:00Z","routerReachable":true,"internetReachable":false,"onWifi":true})"},
        {"reading, every field", [] { return encoded(fullReading()); },
         R"({"takenAt":"2025-03-01T14:05:00Z","routerReachable":true,"internetReachable":true,"delayMs":23.5,)"
         R"("lossPercent":0.0,"jitterMs":1.25,"dnsOk":false,"downloadMbps":512.0,"uploadMbps":40.5,"onWifi":true,)"
         R"("routerDelayMs":2.0,"routerLossPercent":10.0})"},
        {"power, battery only, reportedAt held", [] { return encoded(batteryOnly()); },
         R"({"source":"battery","batteryPercent":null,"lowPowerMode":null,"thermal":null})"},
        {"power, every field", [] { return encoded(fullPower()); },
         R"({"source":"external","batteryPercent":87,"lowPowerMode":false,"thermal":"serious"})"},
        {"state event only", [&] { return encoded(eventOnly); }, R"({"event":"going_to_sleep"})"},
        {"state event with time and power", [&] { return encoded(fullEvent); },
         R"({"event":"back_home","at":"2025-03-01T14:05:00Z","power":{"source":"external","batteryPercent":87,)"
         R"("lowPowerMode":false,"thermal":"serious"}})"},
        {"readings without power",
         [] {
             return encoded(MonitorReadingsRequest{{minimalReading()}, std::nullopt});
         },
         R"({"readings":[{"takenAt":"2025-03-01T14:05:00Z","routerReachable":true,"internetReachable":false,)"
         R"("onWifi":true}]})"},
        {"readings, empty batch, with power",
         [] {
             // An empty batch is still written as an empty array, while the power state is nested
             // in full.
             return encoded(MonitorReadingsRequest{{}, batteryOnly()});
         },
         R"({"readings":[],"power":{"source":"battery","batteryPercent":null,"lowPowerMode":null,"thermal":null}})"},
        {"pairing start without version (text escaped, non-ASCII kept)", [&] { return encoded(start); },
         "{\"name\":\"Anna\xE2\x80\x99s "
         "\\\"Mac\\\"\\n\",\"platform\":\"mac\",\"deviceSecret\":\"c2VjcmV0\"}"},
        {"pairing start with version", [&] { return encoded(startWithVersion); },
         "{\"name\":\"Anna\xE2\x80\x99s \\\"Mac\\\"\\n\",\"platform\":\"mac\",\"appVersion\":\"2.4.1\","
         "\"deviceSecret\":\"c2VjcmV0\"}"},
        {"pairing poll",
         [] {
             return encoded(PairingPollRequest{QStringLiteral("pair_7"), QStringLiteral("s3cr3t")});
         },
         R"({"pairingId":"pair_7","deviceSecret":"s3cr3t"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encode(), QByteArray(c.expected)) << c.name;
    }
}

// Multi-word values are written in lower case joined by underscores; every other value writes its
// own name.
TEST(MonitorRecordWriting, WritesEveryEnumerationAsItsWireString) {
    using E = MonitorStateEvent;
    EXPECT_EQ(wireString(E::goingToSleep), "going_to_sleep");
    EXPECT_EQ(wireString(E::wokeUp), "woke_up");
    EXPECT_EQ(wireString(E::shuttingDown), "shutting_down");
    EXPECT_EQ(wireString(E::appClosing), "app_closing");
    EXPECT_EQ(wireString(E::away), "away");
    EXPECT_EQ(wireString(E::backHome), "back_home");
    EXPECT_EQ(wireString(MonitorPlatform::iphone), "iphone");
    EXPECT_EQ(wireString(MonitorPlatform::ipad), "ipad");
    EXPECT_EQ(wireString(MonitorPlatform::mac), "mac");
    EXPECT_EQ(wireString(MonitorPlatform::windows), "windows");
    EXPECT_EQ(wireString(MonitorPlatform::unknown), "unknown");
    EXPECT_EQ(wireString(MonitorPowerState::Source::external), "external");
    EXPECT_EQ(wireString(MonitorPowerState::Source::battery), "battery");
    EXPECT_EQ(wireString(MonitorPowerState::Source::unknown), "unknown");
    EXPECT_EQ(wireString(MonitorPowerState::Thermal::nominal), "nominal");
    EXPECT_EQ(wireString(MonitorPowerState::Thermal::fair), "fair");
    EXPECT_EQ(wireString(MonitorPowerState::Thermal::serious), "serious");
    EXPECT_EQ(wireString(MonitorPowerState::Thermal::critical), "critical");
}

TEST(MonitorRecordWriting, NonFiniteNumberFailsTheWholeEncoding) {
    using Field = std::optional<double> MonitorReading::*;
    // Pointers to each optional double in a reading, so one loop can set every figure in turn to a
    // bad value.
    const std::pair<Field, const char*> fields[] = {
        {&MonitorReading::delayMs, "delayMs"},
        {&MonitorReading::lossPercent, "lossPercent"},
        {&MonitorReading::jitterMs, "jitterMs"},
        {&MonitorReading::downloadMbps, "downloadMbps"},
        {&MonitorReading::uploadMbps, "uploadMbps"},
        {&MonitorReading::routerDelayMs, "routerDelayMs"},
        {&MonitorReading::routerLossPercent, "routerLossPercent"},
    };
    const double badValues[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
    for (const auto& [field, key] : fields) {
        for (const double bad : badValues) {
            MonitorReading reading = fullReading();
            // NaN and the infinities cannot be written as JSON numbers.
            reading.*field = bad;
            const auto single = encode(reading);
            ASSERT_FALSE(single.has_value()) << key << " " << bad;
            // The error must name the key that held the bad value.
            EXPECT_TRUE(single.error().description.contains(QString::fromLatin1(key))) << key;

            // Inside a batch the whole request fails, not just the one reading.
            const auto batch = encode(MonitorReadingsRequest{{minimalReading(), reading}, fullPower()});
            EXPECT_FALSE(batch.has_value()) << key;
            // A plain list of readings fails the same way.
            EXPECT_FALSE(encode(std::vector<MonitorReading>{reading}).has_value()) << key;
        }
    }
}

TEST(MonitorRecordWriting, ReadingListRoundTripsThroughBytes) {
    MonitorReading wholeNumbers = fullReading();
    wholeNumbers.delayMs = 5.0; // written as 5.0 and read back as a number, not an integer
    const std::vector<MonitorReading> readings{minimalReading(), fullReading(), wholeNumbers};
    const auto bytes = encode(readings);
    ASSERT_TRUE(bytes.has_value());
    // The decoded list must equal the original field by field, so absent optionals stay absent and
    // 5.0 reads back as 5.0.
    const auto back = decode<std::vector<MonitorReading>>(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().description.toStdString();
    EXPECT_EQ(*back, readings);
}
