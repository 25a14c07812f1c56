/*
 * Checks that a SharedCompletion wakes every coroutine waiting on it, in the order they began
 * waiting, and that the wake-up happens only on a later run of the loop. Only the first set
 * counts, and an await that comes after set goes straight on. Tasks are launched with startTask
 * and driven either by a VirtualMonitorScheduler's runUntilIdle or by flushing posted events.
 */
#include "Core/Async/SharedCompletion.h"
#include "Core/Async/StartTask.h"
#include "Core/Async/VirtualMonitorScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace qv {
namespace {

TEST(SharedCompletion, EveryAwaiterResumesThroughTheLoopInOrderWithTheValue) {
    VirtualMonitorScheduler loop;
    SharedCompletion<QString> answer;
    QStringList log;
    for (const QString& name : QStringList{u"first"_s, u"second"_s, u"third"_s}) {
        // name is captured by value because the loop variable is gone by the time the body runs;
        // everything else is shared by reference.
        startTask([&, name]() -> QCoro::Task<> {
            const QString value = co_await answer;
            log << name + u":"_s + value;
        });
    }
    // Runs the three queued starts so each task reaches its co_await and registers, which gives a
    // waitingCount of 3.
    loop.runUntilIdle();
    EXPECT_EQ(answer.waitingCount(), 3u);
    EXPECT_TRUE(answer.set(u"ok"_s));
    EXPECT_TRUE(log.isEmpty()) << "set must not resume awaiters inside the caller";
    // A second set returns false and leaves the stored value as ok, as the last expectation
    // confirms.
    EXPECT_FALSE(answer.set(u"late"_s));
    loop.runUntilIdle();
    EXPECT_EQ(log, (QStringList{u"first:ok"_s, u"second:ok"_s, u"third:ok"_s}));
    EXPECT_EQ(answer.value(), u"ok"_s);
}

TEST(SharedCompletion, AwaitingAfterSetReturnsAtOnce) {
    VirtualMonitorScheduler loop;
    SharedCompletion<> done;
    done.set();
    bool before = false;
    bool after = false;
    startTask([&]() -> QCoro::Task<> {
        before = true;
        co_await done;
        after = true;
    });
    // Stop after the one posted start: the await must not need a further round of the loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
}

} // namespace
} // namespace qv
