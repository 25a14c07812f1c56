/*
 * Drives the delegate's quit path on the fixture's virtual scheduler. applicationShouldTerminate
 * answers whether the quit happens now, terminate starts it, and the controller's closingWork,
 * when set, runs first as a coroutine. Either the end of that work or a time limit then brings the
 * single quit. The journal and log record what happened and quitAt records when, so each test
 * checks the order, the count and the timing.
 */
#include "Tests/Delegate/DelegateFixture.h"
#include "Tests/Support/QtPrinters.h"

namespace qv::test {
namespace {

class Quit : public DelegateFixture {
protected:
    // Closing work that takes `duration` on the test's virtual time.
    MacAppControlling::ClosingWork workTaking(MonotonicDuration duration) {
        // The lambda captures this and the duration by value so the returned work can run after
        // workTaking returns; it sleeps on the fixture's scheduler, so only advancing virtual time
        // lets it end.
        return [this, duration]() -> QCoro::Task<> {
            *journal << QStringLiteral("closing message sent");
            co_await scheduler->sleep(duration, {});
            *journal << QStringLiteral("closing message done");
        };
    }
};

TEST_F(Quit, WithoutClosingWorkTheQuitIsImmediate) {
    paired = true;
    launch();
    // With no closing work set, nothing has to wait, so the reply is now and the delegate is not
    // left in a quitting state.
    EXPECT_EQ(delegate->applicationShouldTerminate(), MacAppDelegate::TerminateReply::now);
    EXPECT_FALSE(delegate->isQuitting());

    delegate->terminate();
    EXPECT_EQ(log->lines.last(),
              QStringLiteral("quitting (asked to quit; start at login does not restart a Quit)"));
    EXPECT_EQ(journal->last(), QStringLiteral("quit"));
    EXPECT_FALSE(keepAwake->isFollowingPower()) << "keep-awake stopped";
    EXPECT_TRUE(exits.empty());
}

TEST_F(Quit, InstallModeQuitsAtOnceWithoutAskingTheController) {
    services.installMode = true;
    installed = false;
    launch();
    journal->clear();
    EXPECT_EQ(delegate->applicationShouldTerminate(), MacAppDelegate::TerminateReply::now);
    EXPECT_FALSE(journal->contains(QStringLiteral("quitMessageWork")));
}

TEST_F(Quit, WaitsForTheClosingMessageAtMostTheLimit) {
    // Work of 100ms ends first, and the quit follows 100ms after terminate; work of 5s is cut off
    // by the limit, so the quit comes 2s after terminate.
    const struct {
        MonotonicDuration takes;
        MonotonicDuration quitsAfter;
    } rows[] = {{100ms, 100ms}, {5s, 2s}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.takes.count());
        journal->clear();
        log->lines.clear();
        // The fixture is reused across rows, so the quit time, journal and log are cleared to keep
        // one row's quit out of the next.
        quitAt.reset();
        launch();
        controller->closingWork = workTaking(row.takes);
        const auto start = scheduler->now();
        delegate->terminate();
        EXPECT_TRUE(delegate->isQuitting());
        scheduler->runUntilIdle();
        EXPECT_TRUE(journal->contains(QStringLiteral("closing message sent")));
        // Running only the ready tasks does not move virtual time, so the sleeping work has not
        // ended and the quit still waits.
        EXPECT_FALSE(quitAt.has_value());
        scheduler->advance(5s);
        ASSERT_TRUE(quitAt.has_value());
        EXPECT_EQ(*quitAt - start, row.quitsAfter);
        // Advancing 5s lets both the end of the work and the limit fire; whichever comes second
        // must not quit again.
        EXPECT_EQ(journal->count(QStringLiteral("quit")), 1) << "the later of the two does nothing";
        EXPECT_EQ(log->lines.count(
                      QStringLiteral("quitting (asked to quit; start at login does not restart a Quit)")),
                  1);
    }
}

TEST_F(Quit, ASecondRequestWhileTheMessageIsUnderWayQuitsNow) {
    launch();
    controller->closingWork = workTaking(5s);
    delegate->terminate();
    scheduler->advance(500ms);
    EXPECT_FALSE(quitAt.has_value());
    EXPECT_EQ(delegate->applicationShouldTerminate(), MacAppDelegate::TerminateReply::now);
    delegate->terminate();
    // The scheduler starts at the zero instant and was advanced 500ms, so the second request quits
    // at 500ms instead of waiting for the work or the limit.
    EXPECT_EQ(*quitAt - MonotonicInstant{}, 500ms);
    scheduler->advance(5s);
    EXPECT_EQ(journal->count(QStringLiteral("quit")), 1);
}

} // namespace
} // namespace qv::test
