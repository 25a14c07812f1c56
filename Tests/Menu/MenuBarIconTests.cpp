/*
 * Tests the menu bar mark. The cases cover which of three image names a display state picks, and
 * how the caution flag and the battery rule override that choice. They also check that the three
 * marks are drawn differently, that the tray variants stay legible on light and dark panels and
 * differ by shape alone, and that the icon object takes its mark and tooltip from a shown model.
 * imageName has two forms: one takes a state and a caution flag, the other takes a whole menu
 * model.
 */
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "Tests/Menu/MenuTestModels.h"
#include "Tests/Support/DisplayPrinters.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <QSystemTrayIcon>

#include <cmath>

namespace qv {
namespace {

using test::menuReading;
using test::menuReadingTime;

TEST(MenuBarIcon, ImageNameFirstRowThatAppliesWins) {
    const QString home = QStringLiteral("Home");
    const auto& plain = MacMenuBarIcon::mark;
    const auto& alert = MacMenuBarIcon::markAlert;
    const auto& paused = MacMenuBarIcon::markPaused;
    // Expected marks with caution off; the loop also checks that caution on turns every listed
    // state to the alert mark.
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
        // Nothing can be sent while the token cannot be read, whatever the reason.
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::locked), alert},
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering), alert},
        {MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::other), alert},
    };
    for (const auto& [state, expected] : withoutCaution) {
        // PrintToString names the failing state in the message.
        EXPECT_EQ(MacMenuBarIcon::imageName(state, false), expected) << ::testing::PrintToString(state);
        EXPECT_EQ(MacMenuBarIcon::imageName(state, true), alert) << ::testing::PrintToString(state);
    }
}

TEST(MenuBarIcon, CautionIsTheBatteryLineRule) {
    auto awayOnBattery = test::menuModel(MacDisplayState::away(QStringLiteral("Home")));
    awayOnBattery.onBattery = true;
    // Away on battery shows alert, although away alone shows the paused mark.
    EXPECT_EQ(MacMenuBarIcon::imageName(awayOnBattery), MacMenuBarIcon::markAlert);

    auto slowOnBattery = test::menuModel(
        MacDisplayState::checked(QStringLiteral("Home"), menuReadingTime, menuReading(true, true, 400)));
    slowOnBattery.onBattery = true;
    EXPECT_EQ(MacMenuBarIcon::imageName(slowOnBattery), MacMenuBarIcon::markAlert);
    slowOnBattery.isRegistered = false;
    // With isRegistered false the battery caution no longer applies, so the slow reading falls
    // back to the plain mark.
    EXPECT_EQ(MacMenuBarIcon::imageName(slowOnBattery), MacMenuBarIcon::mark);

    auto pausedOnBattery = test::menuModel(MacDisplayState::paused());
    pausedOnBattery.onBattery = true;
    // Paused keeps its own mark even on battery.
    EXPECT_EQ(MacMenuBarIcon::imageName(pausedOnBattery), MacMenuBarIcon::markPaused);
}

TEST(MenuBarIcon, TheThreeMarksAreDrawnAndDifferInShape) {
    std::vector<QImage> images;
    for (const auto& name : {MacMenuBarIcon::mark, MacMenuBarIcon::markAlert, MacMenuBarIcon::markPaused}) {
        // Drawn in black; each mark must offer a 22 px size.
        const QIcon icon = MacMenuBarIcon::drawMark(name, Qt::black);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
        images.push_back(icon.pixmap(22, 22).toImage());
    }
    // Pairwise checks make all three images distinct.
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[0], images[2]);
    EXPECT_NE(images[1], images[2]);
}

// How much of a mark, laid on a panel of colour `panel`, stands out from it: the share of the mark's
// pixels whose lightness differs from the panel's by more than a third of the scale.
double standsOutOn(const QImage& mark, const QColor& panel) {
    // The mark is painted over a fill of the panel colour, so partly transparent pixels blend as
    // they would on screen.
    QImage composed(mark.size(), QImage::Format_ARGB32);
    composed.fill(panel);
    {
        QPainter painter(&composed);
        painter.drawImage(0, 0, mark);
    }
    int drawn = 0;
    int standing = 0;
    for (int y = 0; y < mark.height(); ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            // Pixels below half opacity are not counted as part of the mark.
            if (mark.pixelColor(x, y).alpha() < 128) {
                continue;
            }
            ++drawn;
            // 85 is a third of the 0 to 255 lightness scale; a white pixel (255) on a mid-grey
            // panel (128) differs by 127 and counts.
            if (std::abs(composed.pixelColor(x, y).lightness() - panel.lightness()) > 85) {
                ++standing;
            }
        }
    }
    // A fully transparent mark scores 0 instead of dividing by zero.
    return drawn == 0 ? 0.0 : double(standing) / drawn;
}

TEST(MenuBarIcon, TrayMarksAreLegibleOnLightAndDarkPanelsAndDistinctByShape) {
    // Panels range from white through mid-grey to black.
    const QColor panels[] = {Qt::white, QColor(246, 245, 244), QColor(128, 128, 128), QColor(36, 36, 36),
                             Qt::black};
    for (const int size : {16, 22, 32}) {
        std::vector<QImage> masks;
        for (const auto& name :
             {MacMenuBarIcon::mark, MacMenuBarIcon::markAlert, MacMenuBarIcon::markPaused}) {
            const QImage mark = MacMenuBarIcon::trayMark(name)
                                    .pixmap(size, size)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(mark.size(), QSize(size, size));
            for (const QColor& panel : panels) {
                // More than a quarter of each mark's drawn pixels must stand out on every panel,
                // at every size.
                EXPECT_GT(standsOutOn(mark, panel), 0.25)
                    << name.toStdString() << " at " << size << " px on " << panel.name().toStdString();
            }
            QImage mask(mark.size(), QImage::Format_Grayscale8);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const QColor pixel = mark.pixelColor(x, y);
                    // Only pixels that are at least half opaque and have lightness of 160 or more
                    // go into the mask, so comparing masks compares the light glyph shapes and
                    // ignores colour.
                    mask.setPixel(x, y, pixel.alpha() >= 128 && pixel.lightness() >= 160 ? 0xffffff : 0);
                }
            }
            masks.push_back(mask);
        }
        // Told apart by shape alone, not by colour: their light glyphs differ in many pixels.
        for (size_t a = 0; a < masks.size(); ++a) {
            for (size_t b = a + 1; b < masks.size(); ++b) {
                int differ = 0;
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        differ += masks[a].pixelColor(x, y) != masks[b].pixelColor(x, y) ? 1 : 0;
                    }
                }
                // At least size/2 pixels must differ: 8 at 16 px, 11 at 22 px and 16 at 32 px.
                EXPECT_GE(differ, size / 2) << "marks " << a << " and " << b << " at " << size << " px";
            }
        }
    }
}

TEST(MenuBarIcon, ShowsTheMarkOfTheModelAndTheStatusLineInTheTooltip) {
    MacMenuBarIcon icon;
    // Before any model is shown, the tooltip is the title alone.
    EXPECT_EQ(icon.toolTip(), QStringLiteral("menu.title"));
    icon.show(test::menuModel(MacDisplayState::notSetUp(), false));
    EXPECT_EQ(icon.imageName(), MacMenuBarIcon::markAlert);
    EXPECT_FALSE(icon.icon().isNull());
    const auto firstCheck = MacDisplayState::firstCheck(QStringLiteral("Home"));
    icon.show(test::menuModel(firstCheck));
    EXPECT_EQ(icon.imageName(), MacMenuBarIcon::mark);
    EXPECT_EQ(icon.toolTip(),
              QStringLiteral("menu.title\n") + MacStatusWords::line(firstCheck, MacStatusWords::time()));
}

} // namespace
} // namespace qv
