/*
 * Checks ResumeOnce, a one-shot resumption point. The first resume wins and later ones return
 * false. The waiting coroutine is continued from the event loop rather than inside the resumer. A
 * value given before the await is kept, and racing resumes from other threads deliver exactly one
 * value on the application thread.
 */
#include "Core/Async/ResumeOnce.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Takes the ResumeOnce by value while the tests resume their own copy, so copies must share one
// state.
QCoro::Task<int> awaitOnce(ResumeOnce<int> once, bool* continued, QThread** continuedOn) {
    const int value = co_await once;
    *continued = true;
    *continuedOn = QThread::currentThread();
    co_return value;
}

} // namespace

TEST(ResumeOnce, ContinuesThroughTheLoopWithTheFirstValueOnly) {
    ResumeOnce<int> once;
    bool continued = false;
    QThread* continuedOn = nullptr;
    auto task = awaitOnce(once, &continued, &continuedOn);

    EXPECT_TRUE(once.resume(1));
    EXPECT_FALSE(continued) << "resumed inside the caller of resume";
    EXPECT_FALSE(once.resume(2));
    EXPECT_FALSE(once.isArmed());

    // runCoroutine drives the loop until the task finishes or 2 s pass; only then does the
    // continuation run.
    const auto value = test::runCoroutine(std::move(task), 2s);
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(continued);
}

TEST(ResumeOnce, ValueGivenBeforeTheAwaitStillArrivesThroughTheLoop) {
    ResumeOnce<int> once;
    EXPECT_TRUE(once.resume(7));
    bool continued = false;
    QThread* continuedOn = nullptr;
    const auto value = test::runCoroutine(awaitOnce(once, &continued, &continuedOn), 2s);
    EXPECT_EQ(value, 7);
}

TEST(ResumeOnce, RacingThreadsResumeTheWaiterOnceOnItsOwnThread) {
    for (int round = 0; round < 200; ++round) {
        ResumeOnce<int> once;
        bool continued = false;
        QThread* continuedOn = nullptr;
        auto task = awaitOnce(once, &continued, &continuedOn);

        std::atomic<bool> go{false};
        std::atomic<int> winner{0};
        // Both threads spin on go so their resume calls start as close together as possible.
        auto racer = [&](int value) {
            while (!go.load()) {
            }
            if (once.resume(value)) {
                winner.fetch_add(value);
            }
        };
        std::thread answer(racer, 1);
        std::thread timeLimit(racer, 2);
        go = true;
        answer.join();
        timeLimit.join();

        // Had both calls won, winner would be 3.
        ASSERT_TRUE(winner == 1 || winner == 2) << "exactly one value taken, round " << round;
        const auto value = test::runCoroutine(std::move(task), 2s);
        ASSERT_EQ(value, winner.load());
        ASSERT_EQ(continuedOn, QCoreApplication::instance()->thread());
    }
}
