/*
 * Tests the monitor's timing rules and power conditions against a fixed noon instant. Parameter
 * tables check when a reading is due and when the scheduler next wakes. They vary the last
 * reading, last heard time, status check, hot turn, planned upload and extra reading. Further
 * tests cover the hot-contact rule, settling times after the clock moves, the extra-reading time,
 * and the failure back-off. The rest build the power state from fake conditions and check the
 * basic conditions read from the kernel.
 */
#include "Core/Monitoring/Engine/BasicMonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorDefaults.h"
#include "Core/Monitoring/Engine/MonitorSchedule.h"

#include "Platform/Linux/PlatformProfile.h"
#include "Platform/Linux/SysfsThermalSensor.h"
#include "Tests/Support/FakeMonitorConditions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <ostream>
#include <string>

namespace qv {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// 2025-03-01T12:00:00Z.
constexpr Date noon = Date(std::chrono::sys_days(std::chrono::year(2025) / std::chrono::March / 1) + 12h);

// One row holds a readable case name, a schedule, and whether a reading is due at noon.
struct DueCase {
    std::string name;
    MonitorSchedule schedule;
    bool due;
};

void PrintTo(const DueCase& example, std::ostream* out) {
    *out << example.name;
}

class ScheduleReadingDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(ScheduleReadingDue, Decides) {
    EXPECT_EQ(GetParam().schedule.isReadingDue(noon), GetParam().due);
}

// Gives a schedule whose last reading was the given time before noon. A negative time puts the
// reading after noon, as when the clock has been stepped back.
MonitorSchedule lastReading(milliseconds ago, bool hot = false) {
    MonitorSchedule schedule;
    schedule.lastReadingAt = noon - ago;
    schedule.isHot = hot;
    return schedule;
}

MonitorSchedule withExtra(MonitorSchedule schedule, milliseconds fromNow) {
    schedule.extraReadingAt = noon + fromNow;
    return schedule;
}

// The rows pin the thresholds. Outside hot mode a reading is due from 59 seconds after the last
// one (58.9 is not yet); in hot mode it is due from 299. A passed extra-reading time makes a
// reading due. A last reading ahead of noon counts as noon, so no reading is due.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleReadingDue,
    ::testing::Values(DueCase{"NoReadingYet", {}, true},
                      DueCase{"FiftyNineSecondsAfterTheLast", lastReading(59s), true},
                      DueCase{"JustUnderFiftyNineSeconds", lastReading(58'900ms), false},
                      DueCase{"HotAfter298Seconds", lastReading(298s, true), false},
                      DueCase{"HotAfter299Seconds", lastReading(299s, true), true},
                      DueCase{"ExtraReadingTimeHasCome", withExtra(lastReading(5s), -1s), true},
                      DueCase{"ExtraReadingStillAhead", withExtra(lastReading(5s), 1s), false},
                      DueCase{"LastReadingAheadOfAClockSteppedBackCountsAsNow", lastReading(-1h), false}),
    [](const auto& info) { return info.param.name; });

struct WakeCase {
    std::string name;
    MonitorSchedule schedule;
    milliseconds wakeIn;
};

void PrintTo(const WakeCase& example, std::ostream* out) {
    *out << example.name;
}

class ScheduleNextWake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(ScheduleNextWake, PicksTheEarliestCandidate) {
    // nextWake returns an instant, so the row holds the expected distance from noon.
    EXPECT_EQ(GetParam().schedule.nextWake(noon) - noon, GetParam().wakeIn);
}

// Builds a hot schedule read readAgo before noon, optionally with last-heard and last-status-check
// times.
MonitorSchedule hotSchedule(milliseconds readAgo, std::optional<milliseconds> heardAgo,
                            std::optional<milliseconds> checkedAgo = {}) {
    MonitorSchedule schedule = lastReading(readAgo, true);
    if (heardAgo) {
        schedule.lastHeardAt = noon - *heardAgo;
    }
    if (checkedAgo) {
        schedule.lastStatusCheckAt = noon - *checkedAgo;
    }
    return schedule;
}

MonitorSchedule withUpload(MonitorSchedule schedule, milliseconds fromNow) {
    schedule.nextUploadAt = noon + fromNow;
    return schedule;
}

MonitorSchedule reconnecting(MonitorSchedule schedule) {
    schedule.isReconnecting = true;
    return schedule;
}

MonitorSchedule withHotTurn(MonitorSchedule schedule, milliseconds ago) {
    schedule.lastHotTurnAt = noon - ago;
    return schedule;
}

// The rows give these waits. Plain readings wake 60 s after the last one (10 s ago → 50 s), hot
// ones 300 s after (→ 290 s). Hot contact wakes 120 s after the later of last heard, last status
// check and hot turn (checked 30 s ago → 90 s), or in 120 s when none is recorded. A future upload
// or extra reading is a candidate; a passed upload is not. Anything overdue wakes in one second.
// Times ahead of noon count as noon. The earliest candidate wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleNextWake,
    ::testing::Values(WakeCase{"NothingYet", {}, 60s},
                      WakeCase{"TenSecondsAfterAReading", lastReading(10s), 50s},
                      WakeCase{"HotTenSecondsAfterAReading", lastReading(10s, true), 120s},
                      WakeCase{"HotContactBeatsTheNextReading", hotSchedule(10s, 100s), 20s},
                      WakeCase{"HotContactCountsFromTheLastStatusCheck", hotSchedule(10s, 600s, 30s), 90s},
                      WakeCase{"HotContactCountsFromTheLaterOfBoth", hotSchedule(10s, 60s, 100s), 60s},
                      WakeCase{"HotUnheardButJustCheckedWaits", hotSchedule(10s, std::nullopt, 1s), 119s},
                      WakeCase{"UploadAhead", withUpload(lastReading(10s), 5s), 5s},
                      WakeCase{"PassedUploadIsNoCandidate", withUpload(lastReading(10s), -5s), 50s},
                      WakeCase{"PassedUploadWhileHot", withUpload(hotSchedule(10s, 100s), -5s), 20s},
                      WakeCase{"PassedExtraReadingWakesInOneSecond", withExtra(lastReading(10s), -1s), 1s},
                      WakeCase{"ExtraReadingAhead", withExtra(lastReading(10s), 30s), 30s},
                      WakeCase{"LongOverdueReadingWakesInOneSecond", lastReading(10min), 1s},
                      WakeCase{"ReadingAheadOfAClockSteppedBackCountsAsNow", lastReading(-2h), 60s},
                      WakeCase{"ContactAheadOfAClockSteppedBackCountsAsNow", hotSchedule(10s, -2h), 120s},
                      // Away or unsure, the step that let the contact pass sets the hot pace.
                      WakeCase{"HotTurnKeepsTheContactPace", withHotTurn(hotSchedule(10s, 600s), 10s), 110s},
                      // Reconnecting, the back-off's attempts hear the service: no hot candidate.
                      WakeCase{"HotReconnectingWaitsForTheBackOff",
                               withUpload(reconnecting(hotSchedule(10s, 600s)), 140s), 140s},
                      WakeCase{"HotReconnectingWithoutABackOffWaitsForTheReading",
                               reconnecting(hotSchedule(10s, 600s)), 290s}),
    [](const auto& info) { return info.param.name; });

// Each step changes one field and checks again, so order matters. Heard 119 s ago is due, but a
// status check 118 s ago is the later attempt and is not. A check in the future counts as noon,
// which lastContactAttemptAt then returns.
TEST(ScheduleHotContact, IsDueFromTheLastAttemptAndOnlyWhileHot) {
    MonitorSchedule schedule;
    EXPECT_FALSE(schedule.isHotContactDue(noon));
    schedule.isHot = true;
    EXPECT_TRUE(schedule.isHotContactDue(noon)) << "never contacted";
    schedule.lastHeardAt = noon - 119s;
    EXPECT_TRUE(schedule.isHotContactDue(noon));
    schedule.lastStatusCheckAt = noon - 118s;
    EXPECT_FALSE(schedule.isHotContactDue(noon)) << "an unanswered check is still an attempt";
    schedule.lastStatusCheckAt = noon + 1h;
    EXPECT_FALSE(schedule.isHotContactDue(noon));
    EXPECT_EQ(schedule.lastContactAttemptAt(noon), noon);
    schedule.lastStatusCheckAt = noon - 300s;
    schedule.lastHotTurnAt = noon - 30s;
    EXPECT_FALSE(schedule.isHotContactDue(noon)) << "a turn the place took counts";
    schedule.lastHotTurnAt.reset();
    EXPECT_TRUE(schedule.isHotContactDue(noon));
    schedule.isReconnecting = true;
    EXPECT_FALSE(schedule.isHotContactDue(noon)) << "the back-off's attempts stand in for it";
}

// settle pulls each past-event time that lies after now back to now, and keeps lastHeardAt, which
// is already past. A plan further ahead than its longest wait (600 s for the upload, 61 s for the
// extra reading) also moves to now.
TEST(ScheduleSettle, BringsPastEventsAfterNowAndPlansBeyondTheirLongestWaitBack) {
    MonitorSchedule schedule;
    schedule.lastReadingAt = noon + 1h;
    schedule.lastHeardAt = noon - 1min;
    schedule.lastStatusCheckAt = noon + 2s;
    schedule.lastHotTurnAt = noon + 1s;
    schedule.nextUploadAt = noon + 601s;
    schedule.extraReadingAt = noon + 62s;
    schedule.settle(noon);

    MonitorSchedule expected = schedule;
    expected.lastReadingAt = noon;
    expected.lastHeardAt = noon - 1min;
    expected.lastStatusCheckAt = noon;
    expected.lastHotTurnAt = noon;
    expected.nextUploadAt = noon;
    expected.extraReadingAt = noon;
    EXPECT_EQ(schedule, expected);

    // Plans within their longest wait stay as they are.
    schedule.nextUploadAt = noon + 600s;
    schedule.extraReadingAt = noon + 61s;
    MonitorSchedule planned = schedule;
    schedule.settle(noon);
    EXPECT_EQ(schedule, planned);
    // After the step back the next reading comes one interval later instead of an hour later.
    EXPECT_FALSE(schedule.isReadingDue(noon + 58s));
    EXPECT_TRUE(schedule.isReadingDue(noon + 59s));
}

Date at(int hour, int minute, int second, int millisecond = 0) {
    return Date(std::chrono::sys_days(std::chrono::year(2025) / std::chrono::March / 1) +
                std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second) +
                milliseconds(millisecond));
}

// extraReadingTime returns now unless now falls in the same minute as the last reading, where a
// last reading after now counts as now. In that case it returns one second into the next minute.
// For example, last 12:00:30 and now 12:00:45 give 12:01:01, while last 11:59:59 and now
// 12:00:00.5 give now.
TEST(ScheduleExtraReadingTime, NeverFallsInTheMinuteOfTheReadingBefore) {
    struct Case {
        std::optional<Date> last;
        Date now;
        Date expected;
    };
    const Case cases[] = {
        {at(12, 0, 30), at(12, 0, 45), at(12, 1, 1)},
        {at(11, 59, 59), at(12, 0, 0, 500), at(12, 0, 0, 500)},
        {std::nullopt, at(12, 0, 45, 250), at(12, 0, 45, 250)},
        {at(12, 0, 0), at(12, 0, 59, 999), at(12, 1, 1)},
        {at(12, 5, 0), at(12, 0, 10), at(12, 1, 1)},
    };
    for (const Case& example : cases) {
        EXPECT_EQ(MonitorSchedule::extraReadingTime(example.last, example.now), example.expected);
    }
}

TEST(MonitorDefaultsTest, FailureBackoffGrowsToTwoMinutes) {
    // Three back-off steps, each double the one before, from 30 s to 120 s.
    EXPECT_EQ(MonitorDefaults::failureBackoff, (std::array{30s, 60s, 120s}));
}

// One row gives the inputs (plugged in, has a battery, level as a fraction) and the expected
// source and percent.
struct PowerCase {
    std::string name;
    std::optional<bool> pluggedIn;
    bool battery;
    std::optional<float> level;
    MonitorPowerState::Source source;
    std::optional<std::int64_t> percent;
};

void PrintTo(const PowerCase& example, std::ostream* out) {
    *out << example.name;
}

class ConditionsPowerState : public ::testing::TestWithParam<PowerCase> {};

TEST_P(ConditionsPowerState, Builds) {
    const PowerCase& example = GetParam();
    test::FakeMonitorConditions conditions;
    conditions.pluggedIn = example.pluggedIn;
    conditions.battery = example.battery;
    conditions.level = example.level;
    // Low power and thermal are fixed, so each row changes only the source and the percent.
    conditions.lowPowerMode = true;
    conditions.thermal = MonitorPowerState::Thermal::fair;

    MonitorPowerState expected;
    expected.source = example.source;
    expected.batteryPercent = example.percent;
    expected.lowPowerMode = true;
    expected.thermal = MonitorPowerState::Thermal::fair;
    EXPECT_EQ(conditions.powerState(), expected);
}

using Source = MonitorPowerState::Source;

// The level is a 0-to-1 fraction turned into a rounded percent: 0.125 gives 13 and 0.005f gives 1.
// A level outside 0 to 1, a NaN, or a level with no battery gives no percent. An unknown plug
// state reads as unknown with a battery and as external without one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionsPowerState,
    ::testing::Values(PowerCase{"Plugged", true, true, 0.5f, Source::external, 50},
                      PowerCase{"OnBattery", false, true, 0.125f, Source::battery, 13},
                      PowerCase{"UnknownWithBattery", std::nullopt, true, std::nullopt, Source::unknown,
                                std::nullopt},
                      PowerCase{"UnknownWithoutBatteryIsMains", std::nullopt, false, std::nullopt,
                                Source::external, std::nullopt},
                      PowerCase{"LevelAboveOne", false, true, 1.2f, Source::battery, std::nullopt},
                      PowerCase{"LevelBelowZero", false, true, -0.01f, Source::battery, std::nullopt},
                      PowerCase{"LevelNotANumber", false, true, std::numeric_limits<float>::quiet_NaN(),
                                Source::battery, std::nullopt},
                      PowerCase{"LevelWithoutBattery", true, false, 0.5f, Source::external, std::nullopt},
                      PowerCase{"Empty", false, true, 0.0f, Source::battery, 0},
                      PowerCase{"Full", true, true, 1.0f, Source::external, 100},
                      PowerCase{"SinglePrecisionRounding", false, true, 0.005f, Source::battery, 1}),
    [](const auto& info) { return info.param.name; });

// Reads the live machine, so it compares against the same kernel sources instead of fixed values.
TEST(BasicConditions, KnowNoPowerSupplyAndReadHeatAndLowPowerFromTheKernel) {
    const BasicMonitorConditions conditions;
    const MonitorPowerState state = conditions.powerState();
    EXPECT_EQ(state.source, MonitorPowerState::Source::unknown);
    EXPECT_FALSE(state.batteryPercent.has_value());
    EXPECT_FALSE(conditions.isPluggedIn().has_value());
    EXPECT_TRUE(conditions.hasBattery());
    EXPECT_EQ(state.thermal, thermalFromLevel(SysfsThermalSensor().current()));
    EXPECT_EQ(conditions.isHot(), state.thermal == MonitorPowerState::Thermal::serious ||
                                      state.thermal == MonitorPowerState::Thermal::critical);
    EXPECT_EQ(state.lowPowerMode, isLowPowerPlatformProfile());
}

TEST(BasicConditions, LowPowerIsTheKernelsLowPowerProfile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("platform_profile"));
    EXPECT_FALSE(isLowPowerPlatformProfile(path)) << "no file";
    // The profile text may end in a newline. Only low-power counts as low power, and a missing
    // file reads as false.
    for (const auto& [text, lowPower] :
         {std::pair{"low-power\n", true}, std::pair{"balanced\n", false}, std::pair{"performance", false}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_EQ(isLowPowerPlatformProfile(path), lowPower) << text;
    }
}

} // namespace
} // namespace qv
