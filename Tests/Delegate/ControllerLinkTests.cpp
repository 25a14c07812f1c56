#include "MacMonitor/Sources/Controller/MacAppControllerLink.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "Tests/Support/ControllerRig.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The delegate's view of a real controller: the token, the wishes for the windows (current value
// first), the closed status window and the quit limit come from the controller itself.
TEST(ControllerLink, ReadsAndDrivesTheController) {
    ControllerRig rig;
    auto controller = rig.make();
    MacAppControllerLink link(*controller);

    EXPECT_FALSE(link.hasToken());
    rig.storeToken();
    EXPECT_TRUE(link.hasToken());
    EXPECT_EQ(&link.loginItem(), rig.loginItem.get());
    EXPECT_EQ(link.quitMessageLimit(), 2);
    EXPECT_FALSE(link.setupDone());

    std::vector<bool> status;
    std::vector<bool> done;
    int changes = 0;
    const auto statusToken = link.subscribeToShowStatus([&](bool show) { status.push_back(show); });
    const auto doneToken = link.subscribeToSetupDone([&](bool isDone) { done.push_back(isDone); });
    const auto changesToken = link.subscribeToChanges([&] { ++changes; });
    link.reopened();
    link.statusClosed();
    EXPECT_EQ(status, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(done, std::vector<bool>{false});
    EXPECT_GE(changes, 2);
}

} // namespace
} // namespace qv::test
