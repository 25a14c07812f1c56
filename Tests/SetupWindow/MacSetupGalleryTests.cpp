/*
 * Renders MacSetupView once per entry in a fixed list of steps and field sets, with the English
 * texts loaded, and saves each picture as a PNG. Each picture is named after its entry. The tray
 * flag is a global. It is set for each picture before the view is built and put back to true
 * straight after.
 */
#include "MacMonitor/Sources/Display/MacKeepCheckingWords.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacSetupView.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "Tests/Support/EnglishTexts.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QToolButton>

#include <string_view>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Pictures of the setup window in each step, in English, for a person to look at (wording, wrapping):
// written to gallery/ in the build tree. The test only checks that each picture was made.
TEST(MacSetupGallery, DrawsEveryStep) {
    const test::EnglishTexts english;
    // Without loaded texts the labels would show their keys, as they do in the view tests.
    ASSERT_TRUE(english.loaded());
    // QV_BINARY_DIR is a string literal joined with "/gallery" at compile time; mkpath also
    // succeeds when the folder already exists.
    const QString folder = QStringLiteral(QV_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The argument true asks for the lines of a computer with a lid.
    const QStringList lidLines = MacKeepCheckingWords::lines(true);
    const QString note = MacText::text("setup.removed_note");
    const QString message = QStringLiteral("No internet connection. Please try again when you are online.");
    // Designated initializers leave every field not named at its default, so each entry shows only
    // what it sets.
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
        {"done-no-tray",
         {.step = MacSetupStep::done(QStringLiteral("Cabin")), .keepCheckingLines = lidLines}},
    };
    for (const auto& [name, fields] : pictures) {
        // "done" and "done-no-tray" have the same fields, so the tray flag is their only
        // difference. The flag is reset before show and grab, so the view must read it while being
        // built. Resetting it before any ASSERT below also keeps a failed picture from leaving
        // later code without a tray.
        MacTrayPresence::setInTray(std::string_view(name) != "done-no-tray");
        MacSetupView view(fields, {});
        MacTrayPresence::setInTray(true);
        if (fields.step.is(MacSetupStep::Kind::explain)) {
            // The learn-more section open, to show its lines.
            view.findChild<QToolButton*>(QStringLiteral("disclosure.learnMore"))->click();
        }
        view.show();
        // adjustSize gives the view its layout's size before grab, which is why the width check
        // can expect the fixed 420.
        view.adjustSize();
        const QImage picture = view.grab().toImage();
        const QString path =
            folder + QStringLiteral("/setup-") + QString::fromLatin1(name) + QStringLiteral(".png");
        // Streaming name into each check puts the failing entry's name in the message.
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.width(), 420) << name;
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }
}

} // namespace
} // namespace qv
