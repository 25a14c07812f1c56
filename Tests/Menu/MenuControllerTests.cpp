/*
 * Drives the menu panel against a controller built by the test rig. A click on the panel's resume
 * row changes the controller's pause flag at once. The panel's rows change only after the
 * controller's new model reaches the panel through the event loop, so visibility is checked after
 * the loop has run.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Shell/MacMenuBinding.h"
#include "MacMonitor/Sources/Shell/MacMenuContainer.h"
#include "MacMonitor/Sources/Shell/MacMenuRow.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "Tests/Support/ControllerRig.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace qv {
namespace {

// A few passes, so that work posted while earlier events were handled also runs before the panel
// is inspected.
void runPostedWork() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

// The panel bound to a real controller: resuming from the panel publishes the change, and the panel
// follows it from the loop.
TEST(MenuController, ResumingFromThePanelShowsThePauseRowAgain) {
    test::ControllerRig rig;
    rig.storeToken();
    // The stored pause flag makes the launch come up paused, which the assertion below needs
    // before the panel is built.
    rig.defaults->setBoolean(MacMonitorController::pausedByPersonKey(), true);
    auto controller = rig.make();
    controller->launch();
    rig.runUntilIdle();
    ASSERT_EQ(controller->displayState(), MacDisplayState::paused());

    MacMenuContainer container(MacMenuBinding::to(*controller));
    auto& view = container.view();
    auto* resume = view.findChild<MacMenuRow*>(QStringLiteral("row.resume"));
    ASSERT_TRUE(resume->isVisibleTo(&view));
    resume->click();
    EXPECT_FALSE(*controller->pausedByPerson());
    // The row is still shown right after the click; it hides only once the rig and the posted work
    // have been drained.
    rig.runUntilIdle();
    runPostedWork();
    EXPECT_FALSE(resume->isVisibleTo(&view));
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("row.pause"))->isVisibleTo(&view));
    EXPECT_EQ(container.view().model(), controller->menuModel());
}

} // namespace
} // namespace qv
