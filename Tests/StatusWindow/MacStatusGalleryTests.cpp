/*
 * Renders the status window for five menu models and saves each one as a PNG in the build tree's
 * gallery folder, for a person to look over. A lambda builds each MacMenuModel from a display
 * state and a registration flag. Two models are then changed, one to run on battery and one to
 * carry a failure message, and all five go into a table of names and models. Each view is shown
 * and sized to its content, then grabbed, and each picture must be non-null and 420 pixels wide
 * before it is saved.
 */
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Shell/MacStatusWindowView.h"
#include "Tests/Support/EnglishTexts.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Pictures of the status window in a few states, in English, for a person to look at: written to
// gallery/ in the build tree. The test only checks that each picture was made.
TEST(MacStatusGallery, DrawsTheMainStates) {
    const test::EnglishTexts english;
    // The pictures are only useful with the English texts, so the test stops here if they did not
    // load.
    ASSERT_TRUE(english.loaded());
    const QString folder = QStringLiteral(QV_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString place = QStringLiteral("Cabin");
    auto model = [](MacDisplayState state, bool registered) {
        MacMenuModel m;
        m.state = std::move(state);
        m.isRegistered = registered;
        return m;
    };
    auto onBattery = model(MacDisplayState::firstCheck(place), true);
    onBattery.onBattery = true;
    auto failed = model(MacDisplayState::away(place), true);
    failed.message = QStringLiteral("No internet connection. Please try again when you are online.");
    const std::pair<const char*, MacMenuModel> pictures[] = {
        {"notSetUp", model(MacDisplayState::notSetUp(), false)},
        {"checking", model(MacDisplayState::firstCheck(place), true)},
        {"paused", model(MacDisplayState::paused(), true)},
        {"onBattery", onBattery},
        {"message", failed},
    };
    for (const auto& [name, m] : pictures) {
        MacStatusWindowView view(m, MacStatusWords::statusWindowLine(place), {});
        view.show();
        // adjustSize runs after show, so the grab has the size the layout asks for; the width
        // check below expects 420.
        view.adjustSize();
        const QImage picture = view.grab().toImage();
        const QString path =
            folder + QStringLiteral("/status-") + QString::fromLatin1(name) + QStringLiteral(".png");
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_EQ(picture.width(), 420) << name;
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }
}

} // namespace
} // namespace qv
