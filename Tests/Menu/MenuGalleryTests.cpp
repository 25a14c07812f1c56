#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "Tests/Menu/MenuTestModels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

namespace qv {
namespace {

using test::menuModel;
using test::menuReading;
using test::menuReadingTime;

// Pictures of the panel in its main states and of the three marks, written to <build>/gallery/menu
// for a person to look at. Checks only that each picture was written.
TEST(MenuGallery, WritesPicturesOfThePanelAndTheMarks) {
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
    const std::vector<std::pair<QString, MacMenuModel>> states = {
        {QStringLiteral("not-set-up"), notSetUp},
        {QStringLiteral("checked-on-battery"), onBattery},
        {QStringLiteral("down-after-sleep-with-update"), down},
        {QStringLiteral("away"), menuModel(MacDisplayState::away(home))},
        {QStringLiteral("paused"), menuModel(MacDisplayState::paused())},
    };
    bool keepAwake = true;
    for (const auto& [name, model] : states) {
        MacMenuView view(model, {},
                         MacMenuKeepAwake{[&] { return keepAwake; }, [&](bool on) { keepAwake = on; }});
        view.adjustSize();
        view.show();
        QApplication::processEvents();
        const QString path = folder + u'/' + name + QStringLiteral(".png");
        ASSERT_TRUE(view.grab().save(path)) << path.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 0);
        view.hide();
    }
    for (const auto& mark : {MacMenuBarIcon::mark, MacMenuBarIcon::markAlert, MacMenuBarIcon::markPaused}) {
        const QString path = folder + u'/' + mark + QStringLiteral(".png");
        ASSERT_TRUE(MacMenuBarIcon::drawMark(mark, Qt::black).pixmap(48, 48).save(path))
            << path.toStdString();
    }
}

} // namespace
} // namespace qv
