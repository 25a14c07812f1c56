#include "MacMonitor/Sources/Shell/MacSetupView.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Pictures of the setup window in each step, for a person to look at: written to gallery/ in the
// build tree. The test only checks that each picture was made.
TEST(MacSetupGallery, DrawsEveryStep) {
    const QString folder = QStringLiteral(QV_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList lidLines{QStringLiteral("keep.power"), QStringLiteral("keep.lid"),
                               QStringLiteral("keep.screen")};
    const QString note = QStringLiteral("setup.removed_note");
    const QString message = QStringLiteral("No internet connection. Please try again when you are online.");
    const std::pair<const char*, MacSetupView::Fields> pictures[] = {
        {"explain", {.step = MacSetupStep::explain(), .startAtLogin = true}},
        {"gettingCode", {.step = MacSetupStep::gettingCode(), .note = note}},
        {"code", {.step = MacSetupStep::code(QStringLiteral("K7Q2ZP"), Date{})}},
        {"expired", {.step = MacSetupStep::expired(), .message = message, .note = note}},
        {"question",
         {.step = MacSetupStep::done(QStringLiteral("Cabin")),
          .keepCheckingLines = lidLines,
          .askKeepAwake = true}},
        {"done", {.step = MacSetupStep::done(QStringLiteral("Cabin")), .keepCheckingLines = lidLines}},
    };
    for (const auto& [name, fields] : pictures) {
        MacSetupView view(fields, {});
        if (fields.step.is(MacSetupStep::Kind::explain)) {
            // The learn-more section open, to show its lines.
            view.findChild<QToolButton*>(QStringLiteral("disclosure.learnMore"))->click();
        }
        view.show();
        view.adjustSize();
        const QImage picture = view.grab().toImage();
        const QString path =
            folder + QStringLiteral("/setup-") + QString::fromLatin1(name) + QStringLiteral(".png");
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.width(), 420) << name;
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }
}

} // namespace
} // namespace qv
