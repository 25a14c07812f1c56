#include <QByteArray>
#include <QtGlobal>

namespace {

// The placement tests run on two offscreen screens side by side, the second one higher up and to
// the right: "left" (0, 0, 1440 x 900, primary) and "right" (1440, -200, 1920 x 1080). Set before
// main() makes the application.
const bool twoScreens = [] {
    return qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QV_TEST_FIXTURES_DIR
                                          "/WindowPlacement/two-screens.json");
}();

} // namespace
