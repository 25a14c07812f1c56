/*
 * Checks MacStatusContainer against a MacMonitorController built by a ControllerRig with a virtual
 * clock and scripted conditions. Tests change the rig's conditions, click buttons found by name,
 * and call settle to let started work finish. They then check the controller's state, which
 * buttons are shown, and how often the close callback ran.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Shell/MacStatusContainer.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/Gui/ViewProbe.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct StatusContainerTest : testing::Test {
    // Runs the loop's posted work (started tasks, redraws) and the virtual clock until both are idle.
    void settle() {
        // Ten rounds are used because event processing can queue rig work and the rig can post
        // events back.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            rig.runUntilIdle();
        }
    }

    test::ControllerRig rig;
    std::unique_ptr<MacMonitorController> controller = rig.make();
    int closes = 0;
};

TEST_F(StatusContainerTest, ShowingItReadsThePowerStateAgain) {
    rig.conditions->battery = true;
    rig.conditions->pluggedIn = false;
    MacStatusContainer container(*controller, [this] { ++closes; });
    // Setting the conditions alone does not update the controller; the state changes only once the
    // container is shown.
    EXPECT_FALSE(controller->onBattery().value());
    container.show();
    EXPECT_TRUE(controller->onBattery().value());
    EXPECT_EQ(closes, 0);
}

TEST_F(StatusContainerTest, PauseIsAStartedCommandResumeAndCloseAreDirect) {
    rig.storeToken();
    controller->launch();
    settle();
    MacStatusContainer container(*controller, [this] { ++closes; });
    ASSERT_TRUE(test::isShown(container, "button.pause"));

    test::place<QPushButton>(container, "button.pause")->click();
    // Pause starts a command, so nothing changes until settle runs the work it posted.
    EXPECT_FALSE(controller->pausedByPerson().value());
    settle();
    EXPECT_TRUE(controller->pausedByPerson().value());
    // The view follows the controller: paused, so Resume in place of Pause.
    EXPECT_TRUE(test::isShown(container, "button.resume"));
    EXPECT_FALSE(test::isShown(container, "button.pause"));

    test::place<QPushButton>(container, "button.resume")->click();
    // Resume takes effect at once, without settle.
    EXPECT_FALSE(controller->pausedByPerson().value());

    test::place<QPushButton>(container, "button.close")->click();
    EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace qv
