/*
 * Checks that copies of a CancellationToken share one cancelled state, that each callback runs at
 * most once, and that a registration decides whether its callback runs.
 */
#include "Core/Async/CancellationToken.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CancellationToken, CopiesShareOneStateAndCallbacksRunOnce) {
    CancellationToken token;
    const CancellationToken copy = token;
    int calls = 0;
    auto registration = copy.onCancel([&calls] { ++calls; });
    EXPECT_FALSE(token.isCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(token, copy);
    EXPECT_FALSE(token == CancellationToken());
}

TEST(CancellationToken, ResetRegistrationIsNeverCalledAndLateRegistrationRunsAtOnce) {
    CancellationToken token;
    int removedCalls = 0;
    {
        auto registration = token.onCancel([&removedCalls] { ++removedCalls; });
    }
    auto kept = token.onCancel([&removedCalls] { ++removedCalls; });
    kept.reset();
    token.cancel();
    EXPECT_EQ(removedCalls, 0);

    int lateCalls = 0;
    auto late = token.onCancel([&lateCalls] { ++lateCalls; });
    // Registering on a token that is already cancelled runs the callback inside onCancel itself.
    EXPECT_EQ(lateCalls, 1);
}

TEST(CancellationToken, CallbackMayDropItsOwnRegistration) {
    CancellationToken token;
    CancellationRegistration registration;
    int calls = 0;
    registration = token.onCancel([&] {
        ++calls;
        // Resetting the registration from inside its own callback must neither run it again nor
        // break the cancel in progress.
        registration.reset();
    });
    token.cancel();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace qv
