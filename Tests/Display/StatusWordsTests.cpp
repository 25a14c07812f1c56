/*
 * Checks how MacStatusWords turns each MacDisplayState, a place name and a date into text, and
 * which lines MacKeepCheckingWords gives with and without a lid. With the fixture's
 * ArgumentTextTable, a known key comes out as the key followed by its arguments in parentheses,
 * joined by "|". A key the table lacks comes out bare. Each expected string therefore shows both
 * the key chosen and the arguments passed, in order. The fixture's clock writes a date as "t" plus
 * its milliseconds, so the expected lines also show which date reached the formatter.
 */
#include "MacMonitor/Sources/Display/MacDisplayState.h"
#include "MacMonitor/Sources/Display/MacKeepCheckingWords.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "Tests/Support/ArgumentTextTable.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace qv {
namespace {

// A whole minute, since 1,740,837,900,000 ms divides by 60,000 with no remainder. The fixture
// clock writes it as t1740837900000, the string the expected lines carry.
const Date readingTime{std::chrono::milliseconds(1'740'837'900'000)};

// Only reachability and delay vary. With both reachable, the tests show that a delay of 250 ms
// reads as slow while 20 ms reads as all good.
MonitorReading readingOf(bool router, bool internet, double delayMs) {
    MonitorReading reading;
    reading.takenAt = QStringLiteral("2025-03-01T14:05:00Z");
    reading.routerReachable = router;
    reading.internetReachable = internet;
    reading.delayMs = delayMs;
    return reading;
}

class StatusWords : public ::testing::Test {
protected:
    // Each key is paired with a number that matches how many arguments its expected line carries:
    // one for the place alone, two for place and time. States without a place have no key here,
    // which is why their lines come out bare.
    test::ArgumentTextTable table{{
        {QStringLiteral("status.first_check"), 1},
        {QStringLiteral("status.all_good"), 2},
        {QStringLiteral("status.slow"), 2},
        {QStringLiteral("status.internet_down"), 2},
        {QStringLiteral("status.router_down"), 2},
        {QStringLiteral("status.away"), 1},
        {QStringLiteral("status.place_unsure"), 1},
        {QStringLiteral("status_window.line"), 1},
    }};
    // Shows which date reached the formatter.
    MacStatusWords::TimeFormatter clock = [](Date date) {
        return QStringLiteral("t") + QString::number(date.time_since_epoch().count());
    };
};

// An unreachable router gives router_down even when the internet answers, so the router is judged
// first. Each SecretStoreFailure cause maps to its own key. The local vector shadows the fixture's
// table member.
TEST_F(StatusWords, EveryStateHasItsKeyWithItsArgumentsInOrder) {
    const QString place = QStringLiteral("Home");
    const QString time = QStringLiteral("t1740837900000");
    const std::vector<std::pair<MacDisplayState, QString>> table = {
        {MacDisplayState::firstCheck(place), QStringLiteral("status.first_check(Home)")},
        {MacDisplayState::checked(place, readingTime, readingOf(true, true, 20)),
         QStringLiteral("status.all_good(Home|%1)").arg(time)},
        {MacDisplayState::checked(place, readingTime, readingOf(true, true, 250)),
         QStringLiteral("status.slow(Home|%1)").arg(time)},
        {MacDisplayState::checked(place, readingTime, readingOf(true, false, 20)),
         QStringLiteral("status.internet_down(Home|%1)").arg(time)},
        {MacDisplayState::checked(place, readingTime, readingOf(false, false, 20)),
         QStringLiteral("status.router_down(Home|%1)").arg(time)},
        {MacDisplayState::checked(place, readingTime, readingOf(false, true, 20)),
         QStringLiteral("status.router_down(Home|%1)").arg(time)},
        {MacDisplayState::away(place), QStringLiteral("status.away(Home)")},
        {MacDisplayState::placeUnsure(place), QStringLiteral("status.place_unsure(Home)")},
        {MacDisplayState::notSetUp(), QStringLiteral("status.not_set_up")},
        {MacDisplayState::settingUp(), QStringLiteral("status.setting_up")},
        {MacDisplayState::removing(), QStringLiteral("status.removing")},
        {MacDisplayState::waitingForYes(), QStringLiteral("status.waiting_for_yes")},
        {MacDisplayState::waitingForNetwork(), QStringLiteral("status.waiting_for_network")},
        {MacDisplayState::paused(), QStringLiteral("status.paused")},
        {MacDisplayState::removed(), QStringLiteral("status.removed")},
        {MacDisplayState::unavailable(), QStringLiteral("status.unavailable")},
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::locked),
         QStringLiteral("status.token_locked")},
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering),
         QStringLiteral("status.token_no_answer")},
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::other),
         QStringLiteral("status.token_unreadable")},
    };
    for (const auto& [state, expected] : table) {
        EXPECT_EQ(MacStatusWords::line(state, clock), expected) << expected.toStdString();
    }
}

// Percent markers in the place, such as %1 and %2, come out untouched, so the time argument is
// never substituted into the place. An empty place still leaves its empty parentheses.
TEST_F(StatusWords, APlaceNameIsInsertedAsItStands) {
    const QString place = QStringLiteral("50%2 Off %1 %@");
    EXPECT_EQ(
        MacStatusWords::line(MacDisplayState::checked(place, readingTime, readingOf(true, true, 20)), clock),
        QStringLiteral("status.all_good(50%2 Off %1 %@|t1740837900000)"));
    EXPECT_EQ(MacStatusWords::line(MacDisplayState::firstCheck(QString()), clock),
              QStringLiteral("status.first_check()"));
}

TEST_F(StatusWords, StatusWindowLineNamesThePlaceOrTheDefaultPlace) {
    EXPECT_EQ(MacStatusWords::statusWindowLine(QStringLiteral("Cabin")),
              QStringLiteral("status_window.line(Cabin)"));
    // An empty name is kept as it is. Only a missing name (nullopt) is replaced by the
    // status.default_place key, which the table lacks and so shows bare.
    EXPECT_EQ(MacStatusWords::statusWindowLine(QString()), QStringLiteral("status_window.line()"));
    EXPECT_EQ(MacStatusWords::statusWindowLine(std::nullopt),
              QStringLiteral("status_window.line(status.default_place)"));
}

// Without the fixture there is no table, so even a key that takes a place shows as its bare key
// and drops the argument.
TEST(StatusWordsWithoutTexts, AMissingTextShowsItsKeyAlsoWithArguments) {
    EXPECT_EQ(MacStatusWords::line(MacDisplayState::away(QStringLiteral("Home")), MacStatusWords::time()),
              QStringLiteral("status.away"));
    EXPECT_EQ(MacStatusWords::line(MacDisplayState::paused(), MacStatusWords::time()),
              QStringLiteral("status.paused"));
}

TEST(StatusWordsTime, IsTheShortLocalTimeOfDayWithoutADate) {
    // 2025-03-01 14:05:00 UTC, shown in the local time zone.
    const auto local = QDateTime::fromMSecsSinceEpoch(readingTime.time_since_epoch().count(), Qt::LocalTime);
    // Building the expectation with the same shortTimeFormat ties time() to that format rather
    // than to a fixed string. The checks that follow test the zero-padded minute and the absent
    // year on their own.
    const QString expected = QLocale().toString(local.time(), MacStatusWords::shortTimeFormat(QLocale()));
    EXPECT_EQ(MacStatusWords::time()(readingTime), expected);
    EXPECT_EQ(MacStatusWords::shortTime()(readingTime), expected);
    const QString text = MacStatusWords::time()(readingTime);
    EXPECT_TRUE(text.contains(QString::number(local.time().minute()).rightJustified(2, u'0')))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("2025"))) << text.toStdString();
}

TEST(StatusWordsTime, ShortTimesCarryNoSecondsInAnyLanguage) {
    // 14:05:47 local time: the seconds must not show, the minutes must.
    const Date at = readingTime + std::chrono::seconds(47);
    const auto local = QDateTime::fromMSecsSinceEpoch(at.time_since_epoch().count(), Qt::LocalTime);
    for (const char* name : {"C", "POSIX", "en_US", "en_GB", "de_DE", "fr_FR", "fi_FI", "ja_JP", "ar_EG",
                             "zh_CN", "ko_KR", "nb_NO"}) {
        const QLocale locale(QString::fromLatin1(name));
        const QString text = MacStatusWords::shortTime(locale)(at);
        const QString seconds = locale.toString(47);
        EXPECT_FALSE(MacStatusWords::shortTimeFormat(locale).contains(u's')) << name;
        EXPECT_FALSE(text.contains(seconds)) << name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(locale.toString(local.time(), QStringLiteral("mm"))))
            << name << ": " << text.toStdString();
        // Dropping the seconds must leave no dangling separator or leading space, such as "14:05:"
        // or "14.05.".
        EXPECT_FALSE(text.endsWith(u':') || text.endsWith(u'.') || text.startsWith(u' ')) << name;
    }
}

TEST(KeepCheckingWords, PowerLidAndScreenWithALidPowerAndScreenWithout) {
    // With a lid (true), the lid line sits between power and screen. Without one, only power and
    // screen remain, in the same order.
    EXPECT_EQ(MacKeepCheckingWords::lines(true),
              (QStringList{QStringLiteral("keep.power"), QStringLiteral("keep.lid"),
                           QStringLiteral("keep.screen")}));
    EXPECT_EQ(MacKeepCheckingWords::lines(false),
              (QStringList{QStringLiteral("keep.power"), QStringLiteral("keep.screen")}));
}

} // namespace
} // namespace qv
