/*
 * Tests startTask: a body never runs inside the call that starts it, and tasks start in call order
 * once the loop runs. The lambda and its captures stay alive across suspensions, and the returned
 * TaskHandle reports the end and can be awaited. FrameMarker counts destructions to show when a
 * coroutine frame is freed.
 */
#include "Core/Async/StartTask.h"
#include "Core/Async/VirtualMonitorScheduler.h"

#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Counts how often it is destroyed, so a test sees when a coroutine frame holding it went away.
struct FrameMarker {
    explicit FrameMarker(int* destroyed)
        : m_destroyed(destroyed) {}
    // The move leaves the source with a null counter, so only the last owner counts a destruction
    // and a moved-from marker adds nothing.
    FrameMarker(FrameMarker&& other) noexcept
        : m_destroyed(std::exchange(other.m_destroyed, nullptr)) {}
    ~FrameMarker() {
        if (m_destroyed) {
            ++*m_destroyed;
        }
    }
    int* m_destroyed;
};

TEST(StartTask, RunsNothingInsideTheCallerAndStartsTasksInOrder) {
    QStringList log;
    startTask([&log]() -> QCoro::Task<> {
        log << u"first"_s;
        co_return;
    });
    startTask([&log]() -> QCoro::Task<> {
        log << u"second"_s;
        co_return;
    });
    log << u"caller"_s;
    VirtualMonitorScheduler loop;
    loop.runUntilIdle();
    // caller comes first because both starts were only queued; they ran once the loop was driven.
    EXPECT_EQ(log, (QStringList{u"caller"_s, u"first"_s, u"second"_s}));
}

TEST(StartTask, KeepsTheBodysCapturesAliveAcrossAwaitsAndReportsTheEnd) {
    VirtualMonitorScheduler scheduler;
    CancellationToken never;
    auto text = std::make_unique<QString>(u"kept"_s);
    QString seen;
    // The capture is move-only, so the lambda object must be kept, not copied, for the body to
    // still reach text after the sleep.
    auto handle = startTask([text = std::move(text), &scheduler, never, &seen]() -> QCoro::Task<> {
        co_await scheduler.sleep(10s, never);
        // The lambda object (and its move-only capture) must still be alive here.
        seen = *text;
    });
    scheduler.runUntilIdle();
    EXPECT_FALSE(handle.isFinished());
    scheduler.advance(10s);
    EXPECT_EQ(seen, u"kept"_s);
    EXPECT_TRUE(handle.isFinished());
}

TEST(StartTask, OthersCanAwaitTheEndOfAStartedTask) {
    VirtualMonitorScheduler scheduler;
    CancellationToken never;
    auto handle = startTask([&]() -> QCoro::Task<> { co_await scheduler.sleep(1min, never); });
    bool waited = false;
    startTask([&]() -> QCoro::Task<> {
        co_await handle.finished();
        waited = true;
    });
    // The waiter resumes only when the one-minute sleep ends: 59s leaves it waiting, and the
    // sixtieth second finishes both tasks.
    scheduler.advance(59s);
    EXPECT_FALSE(waited);
    scheduler.advance(1s);
    EXPECT_TRUE(waited);
}

TEST(StartTask, FrameLivesWhileSuspendedAndGoesAwayOnceItReturns) {
    VirtualMonitorScheduler scheduler;
    CancellationToken cancel;
    int destroyed = 0;
    bool resumedWith = true;
    startTask([&scheduler, cancel, &destroyed, &resumedWith]() -> QCoro::Task<> {
        FrameMarker marker(&destroyed);
        // Cancelling makes the sleep return false. The marker dies only after the frame resumes
        // and returns, so destroyed reads 0, then 0, then 1.
        resumedWith = co_await scheduler.sleep(24h, cancel);
    });
    scheduler.advance(1h);
    EXPECT_EQ(destroyed, 0);
    cancel.cancel();
    EXPECT_EQ(destroyed, 0) << "a cancel must not run the sleeper inside the canceller";
    scheduler.runUntilIdle();
    EXPECT_FALSE(resumedWith);
    EXPECT_EQ(destroyed, 1);
}

TEST(StartTask, StartedTasksRunOnTheLiveLoop) {
    bool ran = false;
    auto handle = startTask([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    auto wait = [](TaskHandle started) -> QCoro::Task<> { co_await started.finished(); };
    // No VirtualMonitorScheduler here: runCoroutine drives the real loop for up to 5s, and wait
    // returns once the started task is done.
    EXPECT_TRUE(test::runCoroutine(wait(handle), 5s));
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace qv
