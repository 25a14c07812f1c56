/*
 * Checks what the delegate makes of a running copy at launch and afterwards. It covers moving the
 * legacy login item before launch, the keep-awake rule following the controller, reopen answers,
 * the wait for the identity, and stepping aside when this install's login copy starts. Each test
 * sets the fixture's inputs, calls launch or make, and reads what the fakes record in the journal,
 * log and exits. Changes coming from the controller or the notification channel take effect only
 * in later scheduler tasks, so the tests run the scheduler before they check.
 */
#include "Tests/Delegate/DelegateFixture.h"
#include "Tests/Support/QtPrinters.h"

namespace qv::test {
namespace {

using Status = MacAppService::Status;

class RunningCopy : public DelegateFixture {};

TEST_F(RunningCopy, NormalStartMigratesBeforeLaunchingAndFollowsTheKeepAwakeRule) {
    legacyStatus = Status::enabled;
    paired = true;
    launch();
    // indexOf returns -1 when the entry is absent, hence the ASSERT_GE before the order check:
    // registering the agent has to come before launch.
    const auto migrated = journal->indexOf(QStringLiteral("agent.register"));
    ASSERT_GE(migrated, 0);
    EXPECT_LT(migrated, journal->indexOf(QStringLiteral("launch")));
    EXPECT_TRUE(journal->contains(QStringLiteral("legacy.unregister")));
    EXPECT_TRUE(keepAwake->isFollowingPower());
    EXPECT_TRUE(keepAwake->isMonitor());

    // A pause (any change) turns the rule off, and back on after resuming; bursts make one update.
    controller->paused = true;
    controller->changed.notify();
    controller->changed.notify();
    // Two notifications before the scheduler runs must leave the rule untouched until the queued
    // task applies it.
    EXPECT_TRUE(keepAwake->isMonitor()) << "the update is a later task";
    scheduler->runUntilIdle();
    EXPECT_FALSE(keepAwake->isMonitor());
    controller->paused = false;
    controller->changed.notify();
    scheduler->runUntilIdle();
    EXPECT_TRUE(keepAwake->isMonitor());
    // Losing the token turns the monitor rule off just as a pause does.
    controller->token = false;
    controller->changed.notify();
    scheduler->runUntilIdle();
    EXPECT_FALSE(keepAwake->isMonitor());
}

TEST_F(RunningCopy, APairedCopyOpenedByHandShowsItselfAtOnce) {
    // Only a paired copy opened by hand reopens itself, meaning one that is not the agent copy and
    // was not given the handoff argument; each later row changes one of those inputs and expects
    // no reopen.
    const struct {
        bool paired;
        bool agentCopy;
        bool handoff;
        bool reopens;
    } rows[] = {
        {true, false, false, true},
        {false, false, false, false},
        {true, true, false, false},
        {true, false, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.paired << row.agentCopy << row.handoff);
        journal->clear();
        paired = row.paired;
        services.isAgentInstance = row.agentCopy;
        // Arguments are set afresh in each row so a handoff flag from the row before does not
        // carry over.
        services.arguments = {QStringLiteral("QuorvaleMonitor")};
        if (row.handoff) {
            services.arguments << QStringLiteral("--qv-handoff");
        }
        launch();
        EXPECT_EQ(journal->contains(QStringLiteral("reopened")), row.reopens);
    }
}

// The choice of copy waits for the launch-time read of the identity (whether this computer is
// paired); the person opening the application meanwhile is answered once the choice is made.
TEST_F(RunningCopy, TheLaunchWaitsForTheIdentityAndAnswersAReopenAfterIt) {
    services.isAgentInstance = true;
    make();
    // holdIdentity keeps the launch-time identity read pending, so the delegate cannot yet pick
    // which copy to be.
    controller->holdIdentity = true;
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    // A reopen arriving during the wait returns false and records nothing; it is held and answered
    // later.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(journal->isEmpty()) << journal->join(u' ').toStdString();
    EXPECT_TRUE(log->lines.isEmpty()) << "no start line before the identity is known";

    ASSERT_TRUE(controller->identityReady);
    // identityReady is the callback the controller kept; calling it finishes the read, which lets
    // the launch go ahead and then answers the held reopen exactly once, after the launch.
    controller->identityReady();
    scheduler->runUntilIdle();
    const auto launched = journal->indexOf(QStringLiteral("launch"));
    ASSERT_GE(launched, 0) << journal->join(u' ').toStdString();
    EXPECT_GT(journal->indexOf(QStringLiteral("reopened")), launched);
    EXPECT_EQ(journal->count(QStringLiteral("reopened")), 1);
}

TEST_F(RunningCopy, ShowSetupNoticeFromAnotherCopyReopens) {
    services.reopenPanel = [this] { journal->append(QStringLiteral("panel")); };
    launch();
    ASSERT_TRUE(channel->isObserving(MacAppDelegate::showSetupNotification()));
    journal->clear();
    // The notice another copy posts is handled only in a later task, where it reopens and then
    // brings the panel forward.
    channel->deliver(MacAppDelegate::showSetupNotification());
    EXPECT_TRUE(journal->isEmpty()) << "in a later task";
    scheduler->runUntilIdle();
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("reopened"), QStringLiteral("panel")}));

    // Opened again by the person: the controller answers, and the panel comes forward where it has
    // no tray.
    journal->clear();
    // The reopen returns false while the delegate answers it itself, with the same order as for
    // the notice: reopened, then panel.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("reopened"), QStringLiteral("panel")}));
}

TEST_F(RunningCopy, LeavesWhenTheLoginCopyOfThisInstallStartsLater) {
    const QString path = services.bundlePath;
    const auto id = services.bundleIdentifier;
    // The copy leaves only when a process with the same identifier starts from this bundle, from
    // no known bundle, or from this path written with "/./", and start at login is still enabled
    // when the task runs; its own pid, another path, another identifier, a status turned off or
    // one awaiting approval keep it running.
    const struct {
        const char* name;
        CopyChannel::Launch launch;
        Status statusAtTaskTime;
        bool leaves;
    } rows[] = {
        {"same install", {id, 900, path}, Status::enabled, true},
        {"no known bundle counts as this install", {id, 901, std::nullopt}, Status::enabled, true},
        {"path written differently", {id, 902, path + QStringLiteral("/./")}, Status::enabled, true},
        {"this process", {id, ownPid, path}, Status::enabled, false},
        {"another install",
         {id, 903, QStringLiteral("/opt/Quorvale Internet Monitor.app")},
         Status::enabled,
         false},
        {"another application", {QStringLiteral("org.example"), 904, path}, Status::enabled, false},
        {"start at login turned off meanwhile", {id, 905, path}, Status::notRegistered, false},
        {"waiting for approval", {id, 906, path}, Status::requiresApproval, false},
    };
    // Start at login belongs to this copy already: no re-claim, a normal start.
    defaults->setText(MacLoginItem::copyKey(), *identity);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        exits.clear();
        log->lines.clear();
        agentStatus = Status::enabled;
        launch();
        ASSERT_TRUE(channel->isObservingLaunches());
        channel->deliverLaunch(row.launch);
        EXPECT_TRUE(exits.empty()) << "decided in a later task";
        // The status changes after delivery but before the task runs, so the decision reads the
        // status at task time, not at delivery.
        agent->setStatus(row.statusAtTaskTime);
        scheduler->runUntilIdle();
        // Leaving is a single exit with code 0.
        EXPECT_EQ(exits, row.leaves ? std::vector<int>{0} : std::vector<int>{});
        if (row.leaves) {
            EXPECT_EQ(log->lines.last(),
                      QStringLiteral("stepping aside: the login copy started (pid %1)").arg(row.launch.pid));
            // Stepping aside skips the quit path, so no quitting line is logged and no closing
            // message is sent.
            EXPECT_FALSE(log->lines.join(u'\n').contains(u"quitting"))
                << "no closing message on this way out";
        }
    }
}

} // namespace
} // namespace qv::test
