/*
 * Checks MacMenuModel: how MacMenuModel::of copies its fields from the display inputs and the
 * engine, and the menu lines and links it derives. These are the battery caution, whether Pause
 * shows, the sleep line, the update line and link, the download page read from the info
 * dictionary, and the detail line. Most tests go through every case from everyState or through a
 * table and compare against an optional text, where no value means the line is not shown. When
 * isRegistered is false the caution, Pause, sleep and update parts are hidden, but the detail line
 * is not.
 */
#include "MacMonitor/Sources/Display/MacDisplayInputs.h"
#include "MacMonitor/Sources/Display/MacMenuModel.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "Platform/InfoDictionary.h"
#include "Tests/Support/ArgumentTextTable.h"
#include "Tests/Support/DisplayPrinters.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = MacDisplayState::Kind;

const Date readingTime{std::chrono::milliseconds(1'740'837'900'000)};
const QString home = QStringLiteral("Home");

// The delay and takenAt are fixed; only the router and internet reachability vary between
// readings.
MonitorReading readingOf(bool router, bool internet) {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = router;
    reading.internetReachable = internet;
    reading.delayMs = 20;
    return reading;
}

const MonitorReading good = readingOf(true, true);
// down reaches the router but not the internet.
const MonitorReading down = readingOf(true, false);

// One display state of each case.
std::vector<MacDisplayState> everyState() {
    // The loops below check only the cases listed here, one state of each.
    return {MacDisplayState::firstCheck(home),
            MacDisplayState::checked(home, readingTime, good),
            MacDisplayState::away(home),
            MacDisplayState::placeUnsure(home),
            MacDisplayState::notSetUp(),
            MacDisplayState::settingUp(),
            MacDisplayState::removing(),
            MacDisplayState::waitingForYes(),
            MacDisplayState::waitingForNetwork(),
            MacDisplayState::paused(),
            MacDisplayState::removed(),
            MacDisplayState::unavailable(),
            MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering)};
}

// Sets isRegistered because most lines are hidden unless the computer is registered.
MacMenuModel registered(MacDisplayState state) {
    MacMenuModel model;
    model.state = std::move(state);
    model.isRegistered = true;
    return model;
}

// latestVersion is fixed, so only the status and the link differ between cases.
MonitorUpdateInfo advice(MonitorUpdateInfo::Status status, std::optional<QString> url) {
    MonitorUpdateInfo info;
    info.status = status;
    info.latestVersion = QStringLiteral("2.0");
    info.url = std::move(url);
    return info;
}

TEST(MenuModel, TakesItsFieldsFromTheControllerAndTheEngine) {
    MacDisplayInputs inputs;
    inputs.hasToken = true;
    inputs.placeName = home;
    inputs.message = QStringLiteral("error.offline");
    inputs.loginItemOn = true;
    inputs.loginItemNeedsApproval = true;
    inputs.onBattery = true;
    inputs.hasLid = true;
    inputs.sleptFrom = readingTime;
    inputs.sleptTo = readingTime + std::chrono::hours(2);
    MacDisplayInputs::Engine engine;
    engine.phase = MonitorEnginePhase::running();
    engine.savedReadingCount = 7;
    engine.update = advice(MonitorUpdateInfo::Status::available, std::nullopt);
    inputs.engine = engine;

    // The engine has no reading, so the state is the first check at Home.
    const auto model = MacMenuModel::of(inputs);
    EXPECT_EQ(model.state, MacDisplayState::firstCheck(home));
    EXPECT_EQ(model.savedReadings, 7);
    EXPECT_EQ(model.message, QStringLiteral("error.offline"));
    EXPECT_TRUE(model.loginItemOn);
    EXPECT_TRUE(model.loginItemNeedsApproval);
    EXPECT_TRUE(model.isRegistered);
    EXPECT_EQ(model.update, engine.update);
    EXPECT_TRUE(model.onBattery);
    EXPECT_TRUE(model.hasLid);
    EXPECT_EQ(model.sleptFrom, inputs.sleptFrom);
    EXPECT_EQ(model.sleptTo, inputs.sleptTo);

    // Without an engine the state is notSetUp, with zero saved readings and no update advice, yet
    // isRegistered stays true because the token is still there.
    inputs.engine.reset();
    const auto withoutEngine = MacMenuModel::of(inputs);
    EXPECT_EQ(withoutEngine.state, MacDisplayState::notSetUp());
    EXPECT_EQ(withoutEngine.savedReadings, 0);
    EXPECT_EQ(withoutEngine.update, std::nullopt);
    EXPECT_TRUE(withoutEngine.isRegistered);
}

TEST(MenuModel, CautionOnBatteryWhileMonitoringIsMeantToRun) {
    for (const auto& state : everyState()) {
        auto model = registered(state);
        model.onBattery = true;
        // The caution appears on battery while registered, unless the state is notSetUp, paused,
        // removed or unavailable; for example, checked on battery gives menu.battery and paused
        // gives nothing.
        const bool expected = !state.is(Kind::notSetUp) && !state.is(Kind::paused) &&
                              !state.is(Kind::removed) && !state.is(Kind::unavailable);
        EXPECT_EQ(model.cautionLine(),
                  expected ? std::optional(QStringLiteral("menu.battery")) : std::nullopt)
            << ::testing::PrintToString(state);

        model.onBattery = false;
        EXPECT_EQ(model.cautionLine(), std::nullopt) << ::testing::PrintToString(state);
        model.onBattery = true;
        model.isRegistered = false;
        EXPECT_EQ(model.cautionLine(), std::nullopt) << ::testing::PrintToString(state);
    }
}

TEST(MenuModel, ShowsPauseOnlyWhileRegisteredAndMonitoring) {
    for (const auto& state : everyState()) {
        auto model = registered(state);
        // tokenUnreadable still offers Pause, while notSetUp, settingUp, removing, paused, removed
        // and unavailable do not.
        const bool expected = state.is(Kind::firstCheck) || state.is(Kind::checked) || state.is(Kind::away) ||
                              state.is(Kind::placeUnsure) || state.is(Kind::waitingForYes) ||
                              state.is(Kind::waitingForNetwork) || state.is(Kind::tokenUnreadable);
        EXPECT_EQ(model.showsPause(), expected) << ::testing::PrintToString(state);
        model.isRegistered = false;
        EXPECT_FALSE(model.showsPause()) << ::testing::PrintToString(state);
    }
}

TEST(MenuModel, SleepLineNeedsBothEndsAndShowsThemInOrder) {
    // menu.slept takes two arguments, which come back as from|to.
    test::ArgumentTextTable table{{{QStringLiteral("menu.slept"), 2}}};
    const Date to = readingTime + std::chrono::minutes(95);
    auto model = registered(MacDisplayState::checked(home, readingTime, good));
    model.sleptFrom = readingTime;
    // A single end, whichever one it is, gives no line.
    EXPECT_EQ(model.sleepLine(), std::nullopt);
    model.sleptFrom.reset();
    model.sleptTo = to;
    EXPECT_EQ(model.sleepLine(), std::nullopt);

    model.sleptFrom = readingTime;
    const auto time = MacStatusWords::shortTime();
    EXPECT_EQ(model.sleepLine(), QStringLiteral("menu.slept(%1|%2)").arg(time(readingTime), time(to)));
    // The times are 95 minutes apart so their short forms differ, which makes the from-then-to
    // order visible.
    EXPECT_NE(time(readingTime), time(to));

    model.isRegistered = false;
    EXPECT_EQ(model.sleepLine(), std::nullopt);
}

TEST(MenuModel, UpdateLineAndLink) {
    const QUrl downloadPage(QStringLiteral("https://download.example/monitor"));
    struct Case {
        std::optional<MonitorUpdateInfo> update;
        bool isRegistered;
        std::optional<QString> line;
        std::optional<QUrl> url;
    };
    // A line appears only for available or required, and only while registered. The link is the
    // update's own when it is https, with the scheme matched regardless of case; an http link, a
    // missing link or text that is not a link falls back to the download page, and an ok status
    // gives neither line nor link.
    const auto Available = MonitorUpdateInfo::Status::available;
    const std::vector<Case> cases = {
        {std::nullopt, true, std::nullopt, std::nullopt},
        {advice(MonitorUpdateInfo::Status::ok, QStringLiteral("https://x.example/a")), true, std::nullopt,
         std::nullopt},
        {advice(Available, QStringLiteral("https://x.example/a")), true, QStringLiteral("update.available"),
         QUrl(QStringLiteral("https://x.example/a"))},
        {advice(Available, QStringLiteral("HTTPS://x.example/b")), true, QStringLiteral("update.available"),
         QUrl(QStringLiteral("HTTPS://x.example/b"))},
        {advice(MonitorUpdateInfo::Status::required, QStringLiteral("https://x.example/a")), true,
         QStringLiteral("update.required"), QUrl(QStringLiteral("https://x.example/a"))},
        {advice(Available, QStringLiteral("http://x.example/a")), true, QStringLiteral("update.available"),
         downloadPage},
        {advice(Available, std::nullopt), true, QStringLiteral("update.available"), downloadPage},
        {advice(MonitorUpdateInfo::Status::required, QStringLiteral("not a link")), true,
         QStringLiteral("update.required"), downloadPage},
        {advice(Available, QStringLiteral("https://x.example/a")), false, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto model = registered(MacDisplayState::firstCheck(home));
        model.update = cases[i].update;
        model.isRegistered = cases[i].isRegistered;
        EXPECT_EQ(model.updateLine(), cases[i].line) << "case " << i;
        EXPECT_EQ(model.updateURL(downloadPage), cases[i].url) << "case " << i;
    }

    auto model = registered(MacDisplayState::firstCheck(home));
    model.update = advice(Available, std::nullopt);
    // With no download page and no link of its own, the update gives no URL at all.
    EXPECT_EQ(model.updateURL(std::nullopt), std::nullopt);
}

TEST(MenuModel, DownloadPageIsAnHttpsAddressFromInfoPlist) {
    InMemoryInfoDictionary info;
    EXPECT_EQ(MacMenuModel::downloadPage(info), std::nullopt);
    // Spaces around the value are trimmed before it is checked.
    info.set(MacMenuModel::downloadPageKey, QStringLiteral(" https://www.quorvale.com/download "));
    EXPECT_EQ(MacMenuModel::downloadPage(info), QUrl(QStringLiteral("https://www.quorvale.com/download")));
    // Each of these is refused: plain http, an empty value, https with no host, and a value with
    // no scheme.
    for (const auto& bad : {QStringLiteral("http://www.quorvale.com/download"), QStringLiteral(""),
                            QStringLiteral("https://"), QStringLiteral("www.quorvale.com")}) {
        info.set(MacMenuModel::downloadPageKey, bad);
        EXPECT_EQ(MacMenuModel::downloadPage(info), std::nullopt) << bad.toStdString();
    }
    // A value that is not text is refused as well.
    info.set(MacMenuModel::downloadPageKey, true);
    EXPECT_EQ(MacMenuModel::downloadPage(info), std::nullopt);
}

TEST(MenuModel, DetailLineIsTheMessageElseTheHintOfTheState) {
    // status.away.hint takes one argument, the place.
    test::ArgumentTextTable table{{{QStringLiteral("status.away.hint"), 1}}};
    struct Case {
        MacDisplayState state;
        int savedReadings;
        bool isRegistered;
        std::optional<QString> message;
        std::optional<QString> expected;
    };
    const auto downState = MacDisplayState::checked(home, readingTime, down);
    // status.saved shows for a reading where the internet is down once two or more readings are
    // saved, so 0 or 1 give nothing and 2 gives it, while a good reading with 5 gives none. A
    // message wins over any hint, even when unregistered. Away fills in its place with "%1" kept
    // as written. Removed gives its hint whether registered or not, and firstCheck and paused give
    // nothing despite saved readings.
    const std::vector<Case> cases = {
        {downState, 0, true, std::nullopt, std::nullopt},
        {downState, 1, true, std::nullopt, std::nullopt},
        {downState, 2, true, std::nullopt, QStringLiteral("status.saved")},
        {MacDisplayState::checked(home, readingTime, good), 5, true, std::nullopt, std::nullopt},
        {MacDisplayState::checked(home, readingTime, readingOf(false, false)), 3, true, std::nullopt,
         QStringLiteral("status.saved")},
        {downState, 2, true, QStringLiteral("Could not reach the service."),
         QStringLiteral("Could not reach the service.")},
        {MacDisplayState::notSetUp(), 0, false, QStringLiteral("error.offline"),
         QStringLiteral("error.offline")},
        {MacDisplayState::away(QStringLiteral("Cabin %1")), 0, true, std::nullopt,
         QStringLiteral("status.away.hint(Cabin %1)")},
        {MacDisplayState::removed(), 0, false, std::nullopt, QStringLiteral("status.removed.hint")},
        {MacDisplayState::removed(), 0, true, std::nullopt, QStringLiteral("status.removed.hint")},
        {MacDisplayState::firstCheck(home), 4, true, std::nullopt, std::nullopt},
        {MacDisplayState::paused(), 4, true, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh model for each case, so that no field carries over from the case before.
        MacMenuModel model;
        model.state = cases[i].state;
        model.savedReadings = cases[i].savedReadings;
        model.isRegistered = cases[i].isRegistered;
        model.message = cases[i].message;
        EXPECT_EQ(model.detailLine(), cases[i].expected) << "case " << i;
    }
}

} // namespace
} // namespace qv
