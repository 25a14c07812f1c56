/*
 * Checks how the app delegate decides, at launch, which copy of the app carries on: the start line
 * it logs, the install-mode branch, stepping aside for a running copy, handing over to a login
 * copy that start at login launched, reclaiming a login registration held by another copy, and
 * what a login copy records. Each test sets fixture knobs, launches a delegate on virtual time,
 * then reads the log lines, the shared journal of fake calls, the channel's sent messages and the
 * recorded exit codes. These records outlive each `make()`, so tests that launch more than once
 * clear them in between.
 */
#include "Tests/Delegate/DelegateFixture.h"
#include "Tests/Support/QtPrinters.h"

namespace qv::test {
namespace {

using Status = MacAppService::Status;

// The copy channel fake records a posted notification as this text; the copies that leave in these
// tests post it before exiting.
const QString showSetup = QStringLiteral("post com.quorvale.monitor.showSetup");

class ChoiceOfCopy : public DelegateFixture {};

TEST_F(ChoiceOfCopy, StartLineNamesEveryFact) {
    agentStatus = Status::enabled;
    paired = true;
    // `installed` feeds the "in Applications" fact and `--qv-installed` feeds "just installed", so
    // the two facts can differ, as here.
    installed = false;
    services.arguments << QStringLiteral("--qv-installed");
    launch();
    ASSERT_FALSE(log->lines.isEmpty());
    EXPECT_EQ(log->lines.first(),
              QStringLiteral(
                  "started: build 57, pid 4242, at /home/p/Applications/Quorvale Internet Monitor.app, "
                  "login copy false, handoff false, just installed true, in Applications false, start at "
                  "login true, paired true"));

    // With no bundle version the start line shows "build ?".
    services.bundleVersion.reset();
    services.isAgentInstance = true;
    // Arguments accumulate across launches, so `--qv-installed` is still present and "just
    // installed" stays true on this second launch.
    services.arguments << QStringLiteral("--qv-handoff");
    log->lines.clear();
    agentStatus = Status::requiresApproval;
    launch();
    // Only the prefix up to "start at login" is compared; requiresApproval makes that fact false
    // even though it is not notRegistered.
    EXPECT_TRUE(log->lines.value(0).startsWith(QStringLiteral(
        "started: build ?, pid 4242, at /home/p/Applications/Quorvale Internet Monitor.app, login "
        "copy true, handoff true, just installed true, in Applications false, start at login false,")))
        << log->lines.value(0).toStdString();
}

TEST_F(ChoiceOfCopy, InstallModeOpensTheInstalledCopyOrShowsTheInstallWindow) {
    services.installMode = true;
    installed = false;
    openedPath = QStringLiteral("/opt/Quorvale Internet Monitor.app");
    launch();
    // `mid(1)` skips the start line, which every launch writes first.
    EXPECT_EQ(log->lines.mid(1),
              QStringList{QStringLiteral("install copy: the same or a newer copy is at /opt/Quorvale "
                                         "Internet Monitor.app; opened it, this copy leaves")});
    EXPECT_EQ(channel->sent, QStringList{showSetup});
    EXPECT_EQ(exits, std::vector<int>{0});
    // The 6 is the timeout the delegate passes to `openInstalledIfCurrent`; opening a copy leads
    // straight to exit without a controller launch.
    EXPECT_EQ(*journal,
              (QStringList{QStringLiteral("openInstalledIfCurrent(6)"), QStringLiteral("exit(0)")}));

    // With `openedPath` cleared nothing is opened, so the delegate stays and shows the install
    // window; `--qv-install-now` additionally asks that window to install and open.
    for (const bool installNow : {false, true}) {
        SCOPED_TRACE(installNow);
        journal->clear();
        log->lines.clear();
        exits.clear();
        openedPath.reset();
        if (installNow) {
            // The false pass runs first, so it has no `--qv-install-now`; the argument then stays
            // for the true pass.
            services.arguments << QStringLiteral("--qv-install-now");
        }
        launch();
        EXPECT_EQ(log->lines.mid(1),
                  QStringList{QStringLiteral("install copy: not in Applications, showing Install")});
        QStringList expected{QStringLiteral("openInstalledIfCurrent(6)"),
                             QStringLiteral("installWindow.show")};
        if (installNow) {
            expected << QStringLiteral("installWindow.installAndOpen");
        }
        EXPECT_EQ(*journal, expected) << "no controller launch, no eject";
        EXPECT_TRUE(exits.empty());
        EXPECT_TRUE(delegate->hasInstallWindow());
        EXPECT_FALSE(delegate->applicationShouldHandleReopen());
        EXPECT_EQ(journal->last(), QStringLiteral("installWindow.show"))
            << "reopen shows the install window again";
    }
}

TEST_F(ChoiceOfCopy, StepsAsideOnlyForAPlainCopyWhileStartAtLoginIsOn) {
    const QString line =
        QStringLiteral("stepping aside: another copy of this app is running and start at login is on");
    // One row per launch kind; only the first row, a plain copy with start at login enabled, has
    // another copy running and steps aside.
    const struct {
        const char* name;
        QStringList arguments;
        bool agentCopy;
        Status status;
        bool stepsAside;
    } rows[] = {
        {"plain copy, start at login on", {}, false, Status::enabled, true},
        {"hand-over copy", {QStringLiteral("--qv-handoff")}, false, Status::enabled, false},
        {"just installed", {QStringLiteral("--qv-installed")}, false, Status::enabled, false},
        {"login copy", {}, true, Status::enabled, false},
        {"waiting for approval", {}, false, Status::requiresApproval, false},
        {"start at login off", {}, false, Status::notRegistered, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log->lines.clear();
        channel->sent.clear();
        exits.clear();
        journal->clear();
        // Arguments are rebuilt per row so an earlier row's flag does not leak into the next.
        services.arguments = QStringList{QStringLiteral("QuorvaleMonitor")} + row.arguments;
        services.isAgentInstance = row.agentCopy;
        agentStatus = row.status;
        // Storing this copy's own identity keeps the reclaim path out of these launches.
        defaults->setText(MacLoginItem::copyKey(), *identity);
        // `otherCopies()` answers copy 777 from the very first look, so every row sees another
        // copy running.
        copiesAfterChecks = 1;
        launch();
        EXPECT_EQ(log->lines.contains(line), row.stepsAside);
        EXPECT_EQ(journal->contains(QStringLiteral("launch")), !row.stepsAside);
        if (row.stepsAside) {
            // Stepping aside posts the setup notification, then asks pid 777 to come forward.
            EXPECT_EQ(channel->sent, (QStringList{showSetup, QStringLiteral("activate 777")}));
            EXPECT_EQ(exits, std::vector<int>{0});
        } else {
            EXPECT_TRUE(exits.empty());
        }
    }

    // The other copy is gone by the second look: this one still leaves, activating nothing.
    log->lines.clear();
    channel->sent.clear();
    exits.clear();
    services.arguments = {QStringLiteral("QuorvaleMonitor")};
    services.isAgentInstance = false;
    agentStatus = Status::enabled;
    // `copyChecks` is reset because the replacement lookup counts from it: only look 1 sees the
    // copies, later looks see none.
    copyChecks = 0;
    services.otherCopies = [this] { return ++copyChecks == 1 ? copies : std::vector<MacRunningCopy>{}; };
    launch();
    EXPECT_EQ(channel->sent, QStringList{showSetup});
    EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ChoiceOfCopy, FirstLaunchHandsOverToTheLoginCopyItStarted) {
    // `make()` alone lets the controller knob be set before launching.
    make();
    controller->firstLaunchTurnsOn = true;
    // The copy appears at look 15, and the eject task, begun with the hand-over, takes 5 s of
    // virtual time.
    copiesAfterChecks = 15;
    ejectTakes = 5s;
    // The start instant anchors the eject's 5 s end.
    const auto start = scheduler->now();
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    EXPECT_EQ(log->lines.value(1),
              QStringLiteral("start at login turned on at first launch; handing over to the login copy"));
    EXPECT_EQ(journal->mid(0, 3),
              (QStringList{QStringLiteral("turnOnStartAtLoginIfFirstLaunch(true,false)"),
                           QStringLiteral("agent.register"), QStringLiteral("eject(20)")}))
        << "the eject task starts with the hand-over";
    // `runUntilIdle` only runs work already due: one look so far, the timed looks have not
    // started.
    EXPECT_EQ(copyChecks, 1);

    // Found at the 15th look, after 14 waits of 0.2 s; the notice goes 0.6 s later.
    scheduler->advance(14 * 200ms - 1ms);
    EXPECT_EQ(copyChecks, 14);
    scheduler->advance(1ms);
    EXPECT_EQ(copyChecks, 15);
    // The clock stands at 2.8 s when the copy is found, so the notice falls at 3.4 s.
    scheduler->advance(600ms - 1ms);
    EXPECT_TRUE(channel->sent.isEmpty());
    scheduler->advance(1ms);
    EXPECT_EQ(channel->sent, (QStringList{showSetup, QStringLiteral("activate 777")}));
    EXPECT_TRUE(exits.empty()) << "the eject task is still under way";

    // It leaves once the eject task has ended (5 s after it began).
    scheduler->advanceTo(start + 5s - 1ms);
    EXPECT_TRUE(exits.empty());
    scheduler->advance(1ms);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(log->lines.last(), QStringLiteral("handed over to the login copy (pid 777); this copy leaves"));
    EXPECT_FALSE(journal->contains(QStringLiteral("launch")));
}

// `copiesAfterChecks` is unset, so no look ever finds a copy; looks 0.2 s apart from 0 put the
// 30th at 5.8 s, and the give-up comes at 6 s.
TEST_F(ChoiceOfCopy, HandOverGivesUpAfterThirtyLooksAndRunsNormally) {
    make();
    controller->firstLaunchTurnsOn = true;
    const auto start = scheduler->now();
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    scheduler->advance(6s - 1ms);
    EXPECT_FALSE(journal->contains(QStringLiteral("launch")));
    scheduler->advance(1ms);
    EXPECT_EQ(copyChecks, 30);
    EXPECT_EQ(scheduler->now() - start, 6s);
    EXPECT_EQ(log->lines.last(),
              QStringLiteral("the login copy did not start within 6 seconds; this copy carries on"));
    EXPECT_TRUE(journal->contains(QStringLiteral("launch")));
    EXPECT_TRUE(exits.empty());

    // Waiting for approval after the first launch: no hand-over at all.
    journal->clear();
    make();
    controller->firstLaunchTurnsOn = true;
    // The register succeeds but leaves the agent waiting for approval, which rules out a
    // hand-over.
    agent->statusAfterRegister = Status::requiresApproval;
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    EXPECT_TRUE(journal->contains(QStringLiteral("agent.register")));
    EXPECT_TRUE(journal->contains(QStringLiteral("launch")));
    EXPECT_EQ(copyChecks, 30) << "no further looks";
}

TEST_F(ChoiceOfCopy, ReclaimsStartAtLoginRegisteredByAnotherCopy) {
    const QString reclaimed = QStringLiteral(
        "start at login was set for another copy; set again for this copy, handing over to the login copy");
    // `--qv-installed` marks a just-installed copy, the case in which a registration held by
    // another copy is taken back.
    agentStatus = Status::enabled;
    services.arguments << QStringLiteral("--qv-installed");

    // This copy's own identity is stored: nothing to do.
    defaults->setText(MacLoginItem::copyKey(), *identity);
    launch();
    EXPECT_FALSE(journal->contains(QStringLiteral("agent.register")));
    EXPECT_TRUE(journal->contains(QStringLiteral("launch")));

    // Another copy's identity: unregister, three failures with a blocking wait after each, success.
    journal->clear();
    defaults->setText(MacLoginItem::copyKey(),
                      QStringLiteral("9:9:/elsewhere/Quorvale Internet Monitor.app"));
    // `make()` is used instead of `launch()` because the failure script belongs to the agent that
    // `make()` creates and must be set before launching.
    make();
    agent->registerFailures = {QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")};
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    // Three failures each followed by a 0.5 s blocking wait (the fixture's `retryWait`), then the
    // fourth register succeeds; `mid(1, 8)` skips the journal's first entry.
    EXPECT_EQ(journal->mid(1, 8),
              (QStringList{QStringLiteral("agent.unregister"), QStringLiteral("agent.register"),
                           QStringLiteral("block(0.5)"), QStringLiteral("agent.register"),
                           QStringLiteral("block(0.5)"), QStringLiteral("agent.register"),
                           QStringLiteral("block(0.5)"), QStringLiteral("agent.register")}));
    // After the reclaim, the stored copy key names this copy.
    EXPECT_EQ(storedCopy(), *identity);
    EXPECT_EQ(log->lines.last(), reclaimed);
    EXPECT_FALSE(journal->contains(QStringLiteral("launch"))) << "handing over";
    EXPECT_TRUE(journal->contains(QStringLiteral("eject(20)")));

    // Missing identity, four failures: the last error is reported and this copy runs normally.
    journal->clear();
    log->lines.clear();
    defaults->remove(MacLoginItem::copyKey());
    make();
    agent->registerFailures = {QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3"),
                               QStringLiteral("e4")};
    delegate->applicationDidFinishLaunching();
    scheduler->runUntilIdle();
    // Four registers and only three waits: there is no wait after the last failure.
    EXPECT_EQ(journal->count(QStringLiteral("agent.register")), 4);
    EXPECT_EQ(journal->count(QStringLiteral("block(0.5)")), 3);
    EXPECT_EQ(log->lines.value(1),
              QStringLiteral("start at login could not be set for this copy: e4; carrying on as this copy"));
    EXPECT_EQ(storedCopy(), QStringLiteral("<none>"));
    EXPECT_TRUE(journal->contains(QStringLiteral("launch")));

    // Not installed, or no identity for this copy: no re-claim.
    for (const bool installedCopy : {false, true}) {
        journal->clear();
        installed = installedCopy;
        identity = installedCopy ? std::nullopt : identity;
        launch();
        EXPECT_FALSE(journal->contains(QStringLiteral("agent.register")));
    }
}

TEST_F(ChoiceOfCopy, LoginCopyRecordsItselfAndNeverWatchesForItself) {
    services.isAgentInstance = true;
    agentStatus = Status::enabled;
    // A stale stored identity, to be overwritten by the login copy's own.
    defaults->setText(MacLoginItem::copyKey(), QStringLiteral("old"));
    launch();
    EXPECT_EQ(storedCopy(), *identity);
    // A login copy does not observe launch news, so it is never told about itself.
    EXPECT_FALSE(channel->isObservingLaunches());
    ASSERT_EQ(channel->announced.size(), 1u) << "the copies already running learn that it started";
    EXPECT_EQ(channel->announced.front(),
              (CopyChannel::Launch{services.bundleIdentifier, ownPid, services.bundlePath}));
    EXPECT_TRUE(journal->contains(QStringLiteral("launch")));
    EXPECT_TRUE(journal->contains(QStringLiteral("eject(20)")));
}

} // namespace
} // namespace qv::test
