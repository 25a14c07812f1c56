/*
 * Renders the menu panel for a list of named models, and the tray marks at several sizes on
 * several backgrounds, into PNG files that a person can inspect. Each model gets a fresh view
 * under either the platform palette or the dark palette; the view is grabbed and saved. The
 * application palette is global state, so it is put back after the loop and before the marks are
 * drawn. The marks are painted side by side into one strip image.
 */
#include "MacMonitor/Sources/Shell/MacAppearance.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "Tests/Menu/MenuTestModels.h"
#include "Tests/Support/EnglishTexts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace qv {
namespace {

using test::menuModel;
using test::menuReading;
using test::menuReadingTime;

// Pictures of the panel in its main states (in English, light and dark) and of the three marks on
// light and dark panels, written to <build>/gallery/menu for a person to look at. Checks only that
// each picture was written.
TEST(MenuGallery, WritesPicturesOfThePanelAndTheMarks) {
    const test::EnglishTexts english;
    ASSERT_TRUE(english.loaded());
    // The build-directory macro is pasted into the literal, so the folder lies under the build
    // tree.
    const QString folder = QStringLiteral(QV_BINARY_DIR "/gallery/menu");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString home = QStringLiteral("Home");

    auto onBattery = menuModel(MacDisplayState::checked(home, menuReadingTime, menuReading(true, true)));
    onBattery.onBattery = true;
    onBattery.hasLid = true;
    onBattery.loginItemOn = true;
    auto down = menuModel(MacDisplayState::checked(home, menuReadingTime, menuReading(true, false)));
    down.savedReadings = 4;
    down.sleptFrom = menuReadingTime - std::chrono::hours(3);
    down.sleptTo = menuReadingTime;
    down.update = MonitorUpdateInfo{MonitorUpdateInfo::Status::required, QStringLiteral("3.0"),
                                    QStringLiteral("https://x.example/get")};
    auto notSetUp = menuModel(MacDisplayState::notSetUp(), false);
    notSetUp.loginItemNeedsApproval = true;
    auto checked = menuModel(MacDisplayState::checked(home, menuReadingTime, menuReading(true, true)));
    checked.hasLid = true;
    checked.loginItemOn = true;
    // The name chooses the palette: only names ending in -dark get the dark one, so checked-dark
    // reuses the on-battery model in dark colours.
    const std::vector<std::pair<QString, MacMenuModel>> states = {
        {QStringLiteral("checked"), checked},
        {QStringLiteral("not-set-up"), notSetUp},
        {QStringLiteral("checked-on-battery"), onBattery},
        {QStringLiteral("down-after-sleep-with-update"), down},
        {QStringLiteral("away"), menuModel(MacDisplayState::away(home))},
        {QStringLiteral("paused"), menuModel(MacDisplayState::paused())},
        {QStringLiteral("keyring-locked"),
         menuModel(MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::locked))},
        {QStringLiteral("keyring-not-answering"),
         menuModel(MacDisplayState::tokenUnreadable(SecretStoreFailure::Cause::notAnswering))},
        {QStringLiteral("checked-dark"), onBattery},
    };
    // One flag is shared by every view through the keep-awake callbacks, so a toggle in one view
    // would carry into the later ones.
    bool keepAwake = true;
    const QPalette platform = QApplication::palette();
    for (const auto& [name, model] : states) {
        QApplication::setPalette(name.endsWith(QStringLiteral("-dark")) ? MacAppearance::darkPalette()
                                                                        : platform);
        // Empty actions: clicks do nothing here, since only the drawing matters.
        MacMenuView view(model, {},
                         MacMenuKeepAwake{[&] { return keepAwake; }, [&](bool on) { keepAwake = on; }});
        // Lets the panel take its natural height before it is grabbed.
        view.adjustSize();
        view.show();
        // Lets show and layout settle, so the grab draws the laid-out panel.
        QApplication::processEvents();
        const QString path = folder + u'/' + name + QStringLiteral(".png");
        ASSERT_TRUE(view.grab().save(path)) << path.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 0);
        view.hide();
    }
    QApplication::setPalette(platform);
    // The tray marks at 16, 22 and 32 pixels on a light, a grey and a dark panel.
    const QColor panels[] = {QColor(246, 245, 244), QColor(128, 128, 128), QColor(36, 36, 36)};
    const int sizes[] = {16, 22, 32};
    const auto marks = {MacMenuBarIcon::mark, MacMenuBarIcon::markAlert, MacMenuBarIcon::markPaused};
    // Width covers nine icons, each followed by an 8-pixel gap, plus a leading 8: 8 + 3 × (16 + 22
    // + 32) + 9 × 8 = 290, the same as the formula. Height is one 40-pixel band for each panel
    // colour.
    QPixmap strip(3 * (16 + 22 + 32 + 3 * 8) + 8, 3 * 40);
    {
        // The painter lives in its own block, so it has finished with the pixmap before the pixmap
        // is saved.
        QPainter painter(&strip);
        int y = 0;
        for (const QColor& panel : panels) {
            painter.fillRect(0, y, strip.width(), 40, panel);
            int x = 8;
            for (const auto& mark : marks) {
                for (const int size : sizes) {
                    // Each mark is centred vertically in its band; for example, a 22-pixel mark
                    // goes at y + (40 − 22) / 2 = y + 9.
                    painter.drawPixmap(x, y + (40 - size) / 2,
                                       MacMenuBarIcon::trayMark(mark).pixmap(size, size));
                    x += size + 8;
                }
            }
            y += 40;
        }
    }
    const QString marksPath = folder + QStringLiteral("/tray-marks.png");
    ASSERT_TRUE(strip.save(marksPath)) << marksPath.toStdString();
}

} // namespace
} // namespace qv
