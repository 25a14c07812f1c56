/*
 * Tests that MacSetupContainer connects a MacMonitorController to the setup view. A click only
 * queues a controller command, which runs once the event loop and the rig's virtual clock are
 * pumped. Controller changes likewise reach the widgets only after settling. The fixture builds
 * each controller from the rig's dependencies, with a fake pairing device API driven by the rig's
 * clock and scheduler. fieldsOf is also called directly, to check how the battery condition
 * changes the keep-checking lines.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Shell/MacSetupContainer.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/FakePairingDeviceAPI.h"
#include "Tests/Support/Gui/ViewProbe.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

struct SetupContainerTest : testing::Test {
    // Runs the loop's posted work (started tasks, redraws) and the virtual clock until both are idle.
    void settle() {
        // Each round can post work for the other: a processed event may schedule on the clock, and
        // a clock step may post events. So the two alternate for a fixed ten rounds rather than
        // looping until both report idle.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            rig.runUntilIdle();
        }
    }

    std::unique_ptr<MacMonitorController> make() {
        auto deps = rig.deps();
        // Only the pairing dependency is replaced; everything else comes from the rig as it
        // stands.
        deps.pairing = std::make_shared<test::FakePairingDeviceAPI>(rig.clock, rig.scheduler);
        return std::make_unique<MacMonitorController>(deps);
    }

    test::ControllerRig rig;
    // Declared after rig so that rig is built before make() reads its deps, clock and scheduler;
    // swapping the two members would use rig before its construction.
    std::unique_ptr<MacMonitorController> controller = make();
};

TEST_F(SetupContainerTest, ContinueStartsOneCommandPerClickAndReturnsAtOnce) {
    MacSetupContainer container(*controller);
    auto* proceed = test::place<QPushButton>(container, "button.continue");
    proceed->click();
    proceed->click();
    // Nothing of the command ran inside the click.
    EXPECT_EQ(controller->pairingCycle(), 0);
    EXPECT_TRUE(controller->setupStep()->is(MacSetupStep::Kind::explain));

    settle();
    // Two clicks, two code requests; the view draws the code of the second.
    EXPECT_EQ(controller->pairingCycle(), 2);
    ASSERT_TRUE(controller->setupStep()->is(MacSetupStep::Kind::code));
    EXPECT_TRUE(test::isShown(container, "section.code"));
    EXPECT_EQ(test::place<QLabel>(container, "place.code")->text(),
              MacSetupView::displayCode(controller->setupStep()->code()));
}

TEST_F(SetupContainerTest, NewCodeStartsACodeRequest) {
    MacSetupContainer container(*controller);
    test::place<QPushButton>(container, "button.newCode")->click();
    EXPECT_EQ(controller->pairingCycle(), 0);
    settle();
    EXPECT_EQ(controller->pairingCycle(), 1);
}

TEST_F(SetupContainerTest, StartAtLoginIsBoundBothWays) {
    MacSetupContainer container(*controller);
    auto* box = test::place<QCheckBox>(container, "checkbox.startAtLogin");
    // Before any settling, the box already starts from the controller's current value.
    EXPECT_EQ(box->isChecked(), controller->startAtLoginOnSetup().value());

    controller->setStartAtLoginOnSetup(false);
    settle();
    EXPECT_FALSE(box->isChecked());

    // The click writes to the controller at once, with no settle before the check, while the
    // controller-to-box direction above needed a settle.
    box->click();
    EXPECT_TRUE(controller->startAtLoginOnSetup().value());
    settle();
    EXPECT_TRUE(box->isChecked());
}

TEST_F(SetupContainerTest, DoneAndTheKeepAwakeAnswerGoStraightToTheController) {
    // showSetup must already be true when the container is built, so the done and question buttons
    // act on an open setup.
    controller->openSetup();
    ASSERT_TRUE(controller->showSetup().value());
    MacSetupContainer container(*controller);

    test::place<QPushButton>(container, "button.keepAwakeYes")->click();
    // The yes answer is stored under the controller's keep-awake key synchronously, within the
    // click.
    EXPECT_EQ(rig.defaults->boolean(MacMonitorController::keepAwakeWhilePluggedInKey()), std::optional(true));
    EXPECT_FALSE(controller->askKeepAwake().value());

    test::place<QPushButton>(container, "button.close")->click();
    EXPECT_FALSE(controller->showSetup().value());
}

TEST_F(SetupContainerTest, KeepCheckingLinesFollowWhetherTheComputerHasALid) {
    // With the rig's default conditions there are two lines; setting battery adds a third, and
    // fieldsOf gives no note in this state.
    EXPECT_EQ(MacSetupContainer::fieldsOf(*controller).keepCheckingLines.size(), 2);
    rig.conditions->battery = true;
    EXPECT_EQ(MacSetupContainer::fieldsOf(*controller).keepCheckingLines.size(), 3);
    EXPECT_FALSE(MacSetupContainer::fieldsOf(*controller).note.has_value());
}

} // namespace
} // namespace qv
