/*
 * Builds a real controller on a ControllerRig and checks the display state and menu model it
 * reports in three cases: no token, a paired computer with a named place, and a paired one paused
 * by the person through the stored defaults. With the ArgumentTextTable, a text key comes back as
 * the key followed by its arguments in parentheses, which is how the expected status window line
 * is written.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "Tests/Support/ArgumentTextTable.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/DisplayPrinters.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = MacDisplayState::Kind;

TEST(ControllerDisplay, AComputerWithoutATokenIsNotSetUp) {
    test::ArgumentTextTable table{{{QStringLiteral("status_window.line"), 1}}};
    test::ControllerRig rig;
    rig.conditions->battery = true;
    auto controller = rig.make();

    EXPECT_EQ(controller->displayState(), MacDisplayState::notSetUp());
    const auto model = controller->menuModel();
    EXPECT_EQ(model.state, MacDisplayState::notSetUp());
    EXPECT_FALSE(model.isRegistered);
    // The rig has battery set, and the model reports a lid; the paired test, which leaves it
    // unset, expects none.
    EXPECT_TRUE(model.hasLid);
    EXPECT_EQ(model.savedReadings, 0);
    EXPECT_EQ(controller->statusWindowLine(), QStringLiteral("status_window.line(status.default_place)"));
}

TEST(ControllerDisplay, APairedComputerShowsItsEngineAndThePersonsPause) {
    test::ControllerRig rig;
    rig.storeToken();
    rig.defaults->setText(MacMonitorController::placeNameKey(), QStringLiteral("Cabin"));
    auto controller = rig.make();
    controller->launch();
    rig.runUntilIdle();
    ASSERT_NE(controller->engine(), nullptr);

    const auto state = controller->displayState();
    EXPECT_EQ(state.place(), QStringLiteral("Cabin")) << ::testing::PrintToString(state);
    const auto model = controller->menuModel();
    EXPECT_TRUE(model.isRegistered);
    EXPECT_FALSE(model.hasLid);
    EXPECT_EQ(model.state, state);

    // The first controller is destroyed before a second is made from the same rig, so the second
    // reads the paused flag from the shared defaults when it launches.
    controller.reset();
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    auto paused = rig.make();
    paused->launch();
    rig.runUntilIdle();
    EXPECT_EQ(paused->displayState(), MacDisplayState::paused());
    EXPECT_TRUE(paused->menuModel().isRegistered);
    // Paused by the person, the computer still counts as registered but the menu offers no Pause.
    EXPECT_FALSE(paused->menuModel().showsPause());
}

} // namespace
} // namespace qv
