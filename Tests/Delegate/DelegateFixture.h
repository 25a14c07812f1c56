/*
 * Provides the fixture for the delegate tests: a `MacAppDelegate` built over fakes for copy
 * lookups, identities, install, eject, exit and quit hooks, a virtual-time scheduler, in-memory
 * defaults and a recording log, with a `MacLoginItem` over a scripted agent and a legacy fake. All
 * fakes append to one shared journal, so tests can compare the order of calls across services.
 * `make()` reads the status, pairing and identity knobs when it builds, while the service lambdas
 * read theirs on each call. The constructor installs the recording log in `MacLifecycleLog`; the
 * destructor restores the previous one after the delegate and its pending scheduled work are done.
 */
#pragma once

#include "Core/Async/StartTask.h"
#include "Core/Async/VirtualMonitorScheduler.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacLoginItem.h"
#include "MacMonitor/Sources/Shell/MacAppDelegate.h"
#include "MacMonitor/Sources/Shell/MacAppWindow.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeAppController.h"
#include "Tests/Support/FakeAppService.h"
#include "Tests/Support/FakeCopyChannel.h"
#include "Tests/Support/FakeLoginManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <deque>

namespace qv::test {

using namespace std::chrono_literals;

// Lifecycle lines kept in memory.
class RecordingLog : public SystemLog {
public:
    void write(const QString& text) override { lines << text; }
    QStringList lines;
};

// A login agent whose register calls answer from a script (then succeed), journaled like the other
// fakes.
class ScriptedAgent : public FakeAppService {
public:
    using FakeAppService::FakeAppService;
    // Each register pops one entry: a string makes it fail with that error, an empty optional
    // makes it succeed; once the queue is empty, every register succeeds.
    std::deque<std::optional<QString>> registerFailures;
    // The status a successful register leaves (enabled unless set).
    std::optional<Status> statusAfterRegister;

    std::expected<void, QString> registerService() override {
        if (!registerFailures.empty()) {
            const auto failure = registerFailures.front();
            registerFailures.pop_front();
            // Sets the inherited `failure` that `FakeAppService::registerService` consults.
            failure ? (this->failure = failure) : (this->failure = std::nullopt);
        } else {
            failure = std::nullopt;
        }
        auto result = FakeAppService::registerService();
        // Applied only when the register succeeded.
        if (result && statusAfterRegister) {
            setStatus(*statusAfterRegister);
        }
        return result;
    }
};

class InstallWindowStub : public MacAppDelegate::InstallWindow {
public:
    explicit InstallWindowStub(std::shared_ptr<QStringList> journal)
        : m_journal(std::move(journal)) {}
    void show() override { *m_journal << QStringLiteral("installWindow.show"); }
    void installAndOpen() override { *m_journal << QStringLiteral("installWindow.installAndOpen"); }

private:
    std::shared_ptr<QStringList> m_journal;
};

// One delegate with every service faked, on virtual time. Set the public knobs, then `make()`.
class DelegateFixture : public ::testing::Test {
protected:
    // Matches the pid shown in the start line.
    static constexpr qint64 ownPid = 4242;

    DelegateFixture() {
        // Keeps the logger that was in place so the destructor can put it back.
        m_previousLog = MacLifecycleLog::replaceLogger(log);
        // Only the program path, so no `--qv-…` flag is set unless a test appends one.
        services.arguments = {
            QStringLiteral("/Apps/Quorvale Internet Monitor.app/Contents/MacOS/QuorvaleMonitor")};
        services.pid = ownPid;
        services.bundlePath = QStringLiteral("/home/p/Applications/Quorvale Internet Monitor.app");
        services.bundleIdentifier = QStringLiteral("com.Quorvale.Orlenta.MacMonitor");
        services.bundleVersion = QStringLiteral("57");
        // Each call counts a look; from look `copiesAfterChecks` onward it answers `copies`. For
        // example, with 15, looks 1 to 14 return nothing and look 15 returns copy 777.
        services.otherCopies = [this] {
            ++copyChecks;
            return copiesAfterChecks && copyChecks >= *copiesAfterChecks ? copies
                                                                         : std::vector<MacRunningCopy>{};
        };
        services.copyIdentity = [this](const QString&) { return identity; };
        services.channel = channel;
        services.isInstalled = [this] { return installed; };
        // Journals the timeout and answers `openedPath`; when that is empty, nothing counts as
        // opened.
        services.openInstalledIfCurrent = [this](double timeout) -> QCoro::Task<std::optional<QString>> {
            *journal << QStringLiteral("openInstalledIfCurrent(%1)").arg(timeout);
            co_return openedPath;
        };
        // Sleeps `ejectTakes` on the virtual scheduler, so the eject only ends when tests advance
        // the clock that far.
        services.ejectSourceIfAsked = [this](double timeout) -> QCoro::Task<> {
            *journal << QStringLiteral("eject(%1)").arg(timeout);
            co_await scheduler->sleep(ejectTakes, {});
            *journal << QStringLiteral("eject done");
        };
        services.makeInstallWindow = [this] { return std::make_unique<InstallWindowStub>(journal); };
        services.scheduler = scheduler;
        // Only journals the wait; no time passes, virtual or real.
        services.blockingSleep = [this](double seconds) {
            *journal << QStringLiteral("block(%1)").arg(seconds);
        };
        // Records the status instead of ending the test process.
        services.exitProcess = [this](int status) {
            exits.push_back(status);
            *journal << QStringLiteral("exit(%1)").arg(status);
        };
        services.quitApplication = [this] {
            quitAt = scheduler->now();
            *journal << QStringLiteral("quit");
        };
        services.makeSetupContent = [](MacAppWindow&) {
            auto* label = new QLabel(QStringLiteral("setup"));
            label->setObjectName(QStringLiteral("setupContent"));
            return label;
        };
        services.makeStatusContent = [](MacAppWindow& window) {
            auto* label = new QLabel(QStringLiteral("status"));
            label->setObjectName(QStringLiteral("statusContent"));
            // Activating a link in the status content closes its window.
            QObject::connect(label, &QLabel::linkActivated, &window, &QWidget::close);
            return label;
        };
    }

    ~DelegateFixture() override {
        // The delegate goes first, then remaining scheduled work runs while the fakes it captured
        // still exist; only then is the logger restored.
        delegate.reset();
        scheduler->runUntilIdle();
        MacLifecycleLog::replaceLogger(m_previousLog);
    }

    void make() {
        // Each call builds a new agent, controller, keep-awake and delegate from the current
        // knobs; `agent` points into the controller's login item.
        auto agentService = std::make_unique<ScriptedAgent>(QStringLiteral("agent"), journal, agentStatus);
        agent = agentService.get();
        auto legacyService =
            std::make_unique<FakeAppService>(QStringLiteral("legacy"), journal, legacyStatus);
        MacLoginItem::Options options;
        options.thisCopy = [this] { return identity; };
        options.isAgentInstance = [this] { return services.isAgentInstance; };
        // A 0.5 s retry wait, which the agent's blocking waits show as "block(0.5)".
        options.retryWait = 0.5;
        controller = std::make_unique<FakeAppController>(
            std::make_unique<MacLoginItem>(std::move(agentService), std::move(legacyService), *defaults,
                                           std::move(options)),
            journal);
        // `paired` decides whether the controller holds a token.
        controller->token = paired;
        keepAwake = std::make_shared<MacKeepAwake>([] { return std::optional(true); }, defaults, loginManager,
                                                   nullptr);
        services.keepAwake = keepAwake;
        delegate = std::make_unique<MacAppDelegate>(*controller, services);
    }

    // Runs only the work due now; timed steps need the scheduler to be advanced.
    void launch() {
        make();
        delegate->applicationDidFinishLaunching();
        scheduler->runUntilIdle();
    }

    QString storedCopy() const {
        return defaults->text(MacLoginItem::copyKey()).value_or(QStringLiteral("<none>"));
    }

    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<FakeCopyChannel> channel = std::make_shared<FakeCopyChannel>();
    std::shared_ptr<VirtualMonitorScheduler> scheduler = std::make_shared<VirtualMonitorScheduler>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeLoginManager> loginManager = std::make_shared<FakeLoginManager>();

    // Knobs.
    MacAppService::Status agentStatus = MacAppService::Status::notRegistered;
    MacAppService::Status legacyStatus = MacAppService::Status::notRegistered;
    bool installed = true;
    bool paired = false;
    // Used both as this copy's identity for the login item and as the answer to every
    // `copyIdentity` lookup; an empty optional means no identity.
    std::optional<QString> identity =
        QStringLiteral("1:2:/home/p/Applications/Quorvale Internet Monitor.app");
    std::optional<QString> openedPath;
    MonotonicDuration ejectTakes = 0s;
    // otherCopies() answers `copies` from this check on (1-based); never when absent.
    std::optional<int> copiesAfterChecks;
    // One other running copy, pid 777, which steps-aside and hand-over activate.
    std::vector<MacRunningCopy> copies{
        {777, QStringLiteral("/home/p/Applications/Quorvale Internet Monitor.app")}};

    MacAppDelegate::Services services;
    ScriptedAgent* agent = nullptr;
    std::unique_ptr<FakeAppController> controller;
    std::shared_ptr<MacKeepAwake> keepAwake;
    std::unique_ptr<MacAppDelegate> delegate;

    // Counts `otherCopies()` calls; `make()` does not reset it.
    int copyChecks = 0;
    std::vector<int> exits;
    std::optional<MonotonicInstant> quitAt;

private:
    std::shared_ptr<SystemLog> m_previousLog;
};

} // namespace qv::test
