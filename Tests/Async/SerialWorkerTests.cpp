#include "Core/Async/SerialWorker.h"

#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace qv {
namespace {

// The first item waits until the test lets it go, after the worker is gone: the worker's end waits
// for nothing, and the items handed over before it still run, one at a time in order, with their
// answers on the loop in the same order.
TEST(SerialWorker, WorkHandedOverBeforeTheWorkerWentRunsInOrderWithoutAnyoneWaiting) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Written by the worker's thread; read once every answer has come.
    std::vector<int> ran;
    std::vector<int> answered;
    {
        SerialWorker worker;
        worker.run(
            [&] {
                std::unique_lock lock(mutex);
                const bool wasReleased = changed.wait_for(lock, 10s, [&] { return released; });
                ran.push_back(wasReleased ? 0 : -1);
            },
            [&answered] { answered.push_back(0); });
        for (int item = 1; item <= 4; ++item) {
            worker.run([&ran, item] { ran.push_back(item); },
                       [&answered, item] { answered.push_back(item); });
        }
    }
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(test::spinUntil([&] { return answered.size() == 5; }, 20s));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4})) << "-1: the first item was not let go before it ended";
    EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace qv
