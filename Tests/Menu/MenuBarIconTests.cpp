#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "Tests/Menu/MenuTestModels.h"
#include "Tests/Support/DisplayPrinters.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSystemTrayIcon>

namespace qv {
namespace {

using test::menuReading;
using test::menuReadingTime;

TEST(MenuBarIcon, ImageNameFirstRowThatAppliesWins) {
    const QString home = QStringLiteral("Home");
    const auto& plain = MacMenuBarIcon::mark;
    const auto& alert = MacMenuBarIcon::markAlert;
    const auto& paused = MacMenuBarIcon::markPaused;
    const std::vector<std::pair<MacDisplayState, QString>> withoutCaution = {
        {MacDisplayState::firstCheck(home), plain},
        {MacDisplayState::checked(home, menuReadingTime, menuReading(true, true)), plain},
        {MacDisplayState::checked(home, menuReadingTime, menuReading(true, true, 400)), plain},
        {MacDisplayState::checked(home, menuReadingTime, menuReading(true, false)), alert},
        {MacDisplayState::checked(home, menuReadingTime, menuReading(false, false)), alert},
        {MacDisplayState::away(home), paused},
        {MacDisplayState::placeUnsure(home), plain},
        {MacDisplayState::notSetUp(), alert},
        {MacDisplayState::settingUp(), plain},
        {MacDisplayState::removing(), plain},
        {MacDisplayState::waitingForYes(), plain},
        {MacDisplayState::waitingForNetwork(), plain},
        {MacDisplayState::paused(), paused},
        {MacDisplayState::removed(), alert},
        {MacDisplayState::unavailable(), paused},
    };
    for (const auto& [state, expected] : withoutCaution) {
        EXPECT_EQ(MacMenuBarIcon::imageName(state, false), expected) << ::testing::PrintToString(state);
        EXPECT_EQ(MacMenuBarIcon::imageName(state, true), alert) << ::testing::PrintToString(state);
    }
}

TEST(MenuBarIcon, CautionIsTheBatteryLineRule) {
    auto awayOnBattery = test::menuModel(MacDisplayState::away(QStringLiteral("Home")));
    awayOnBattery.onBattery = true;
    EXPECT_EQ(MacMenuBarIcon::imageName(awayOnBattery), MacMenuBarIcon::markAlert);

    auto slowOnBattery = test::menuModel(
        MacDisplayState::checked(QStringLiteral("Home"), menuReadingTime, menuReading(true, true, 400)));
    slowOnBattery.onBattery = true;
    EXPECT_EQ(MacMenuBarIcon::imageName(slowOnBattery), MacMenuBarIcon::markAlert);
    slowOnBattery.isRegistered = false;
    EXPECT_EQ(MacMenuBarIcon::imageName(slowOnBattery), MacMenuBarIcon::mark);

    auto pausedOnBattery = test::menuModel(MacDisplayState::paused());
    pausedOnBattery.onBattery = true;
    EXPECT_EQ(MacMenuBarIcon::imageName(pausedOnBattery), MacMenuBarIcon::markPaused);
}

TEST(MenuBarIcon, TheThreeMarksAreDrawnAndDifferInShape) {
    std::vector<QImage> images;
    for (const auto& name : {MacMenuBarIcon::mark, MacMenuBarIcon::markAlert, MacMenuBarIcon::markPaused}) {
        const QIcon icon = MacMenuBarIcon::drawMark(name, Qt::black);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
        images.push_back(icon.pixmap(22, 22).toImage());
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
    EXPECT_NE(images[1], images[2]);
}

TEST(MenuBarIcon, ShowsTheMarkOfTheModelAndTheTitleAsTooltip) {
    MacMenuBarIcon icon;
    EXPECT_EQ(icon.trayIcon().toolTip(), QStringLiteral("menu.title"));
    icon.show(test::menuModel(MacDisplayState::notSetUp(), false));
    EXPECT_EQ(icon.imageName(), MacMenuBarIcon::markAlert);
    EXPECT_FALSE(icon.trayIcon().icon().isNull());
    icon.show(test::menuModel(MacDisplayState::firstCheck(QStringLiteral("Home"))));
    EXPECT_EQ(icon.imageName(), MacMenuBarIcon::mark);
}

} // namespace
} // namespace qv
