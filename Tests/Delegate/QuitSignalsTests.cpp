#include "MacMonitor/Sources/Services/MacQuitSignals.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <csignal>

namespace qv::test {
namespace {

// The session ending or the service manager stopping the copy (SIGTERM), or an interrupt from a
// terminal: each one becomes one quit request on the loop, never inside the signal handler.
TEST(QuitSignals, EachSignalBecomesOneQuitRequestOnTheLoop) {
    int requests = 0;
    {
        MacQuitSignals signals([&] { ++requests; });
        ASSERT_TRUE(signals.isInstalled());
        ::raise(SIGTERM);
        ::raise(SIGINT);
        EXPECT_EQ(requests, 0);
        EXPECT_TRUE(spinUntil([&] { return requests == 2; }));
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "handlers are removed with the object";
}

} // namespace
} // namespace qv::test
