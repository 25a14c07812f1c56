/*
 * Tests for the install model behind the install action. installAndOpen moves the state to
 * installing, runs the injected install step at most once at a time, and calls the leave callback
 * on installed or openedInstalled while the state stays installing. Any other outcome turns the
 * state to failed with that outcome. A run has a 60 second limit applied through atMost; when it
 * passes without an answer, the state fails with oldCopyInTheWay and the late answer is dropped.
 * VirtualMonitorScheduler lets the tests move time exactly. The last tests cover the failure
 * wording, showApplications and the file manager browser over a private bus.
 */
#include "Core/Async/VirtualMonitorScheduler.h"
#include "MacMonitor/Sources/Install/MacInstallModel.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/FileBrowser.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace qv {

// Readable failure messages: found by argument-dependent lookup, so in the types' namespace.
static void PrintTo(const MacInstallModel::State& state, std::ostream* out) {
    *out << "state " << static_cast<int>(state.kind()) << " outcome "
         << (state.outcome() ? static_cast<int>(*state.outcome()) : -1);
}

namespace {

using namespace std::chrono_literals;
using State = MacInstallModel::State;
using Result = MacInstallModel::Result;

// A model on virtual time whose install step answers `answer` after `delay` and counts its calls.
class InstallModelTest : public ::testing::Test {
protected:
    // The install step counts its calls, then waits m_delay on the virtual clock before answering
    // m_answer. Every state the model publishes is recorded in order.
    void SetUp() override {
        m_model.setRun([this]() -> QCoro::Task<Result> {
            ++m_runs;
            co_await m_scheduler->sleep(m_delay, CancellationToken());
            co_return m_answer;
        });
        m_model.setLeave([this] { ++m_leaves; });
        // The subscription delivers the current value at once, which is why m_seen starts with
        // ready in the test below.
        m_subscription = m_model.state().subscribe([this](const State& state) { m_seen.push_back(state); });
    }

    std::shared_ptr<VirtualMonitorScheduler> m_scheduler = std::make_shared<VirtualMonitorScheduler>();
    MacInstallModel m_model{m_scheduler};
    // By default the step reports a successful install at a system path.
    Result m_answer{MacInstallOutcome::installed, QStringLiteral("/opt/Quorvale Internet Monitor.app")};
    MonotonicDuration m_delay = 5s;
    int m_runs = 0;
    int m_leaves = 0;
    std::vector<State> m_seen;
    Subscription m_subscription;
};

TEST_F(InstallModelTest, StartsReadyWithTheSixtySecondLimit) {
    EXPECT_EQ(m_model.state().value(), State::ready());
    EXPECT_EQ(m_model.limit(), 60);
    EXPECT_EQ(MacInstallModel().limit(), 60);
}

// Each outcome gets a fresh model whose step answers at once, so leave counts never mix between
// rounds.
TEST_F(InstallModelTest, SuccessLeavesAndKeepsTheStateInstalling) {
    for (const auto outcome : {MacInstallOutcome::installed, MacInstallOutcome::openedInstalled}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        m_leaves = 0;
        m_answer.outcome = outcome;
        MacInstallModel model(m_scheduler);
        model.setRun([this]() -> QCoro::Task<Result> { co_return m_answer; });
        model.setLeave([this] { ++m_leaves; });
        model.installAndOpen();
        // installing is published synchronously, before the scheduler runs any part of the step.
        EXPECT_EQ(model.state().value(), State::installing()) << "set before anything runs";
        m_scheduler->runUntilIdle();
        // Success calls leave exactly once and never moves the state back to ready.
        EXPECT_EQ(m_leaves, 1);
        EXPECT_EQ(model.state().value(), State::installing());
    }
}

TEST_F(InstallModelTest, FailureShowsItsOutcomeAndTryAgainStartsANewRequest) {
    m_answer = {MacInstallOutcome::failed, std::nullopt};
    m_model.installAndOpen();
    // The second call, and the one at 4 s, come while the first run is under way. They start
    // nothing and publish nothing, as m_seen shows below.
    m_model.installAndOpen();
    m_scheduler->advance(4s);
    EXPECT_EQ(m_model.state().value(), State::installing());
    m_model.installAndOpen();
    // At 5 s the only run answers failed, and that outcome is shown.
    m_scheduler->advance(1s);
    EXPECT_EQ(m_model.state().value(), State::failed(MacInstallOutcome::failed));
    EXPECT_EQ(m_runs, 1) << "a request under way is never doubled";

    m_answer = {MacInstallOutcome::oldCopyInTheWay, std::nullopt};
    // After a failure a new call starts a second run, which answers oldCopyInTheWay at 10 s.
    m_model.installAndOpen();
    m_scheduler->advance(5s);
    EXPECT_EQ(m_runs, 2);
    EXPECT_EQ(m_leaves, 0);
    EXPECT_EQ(m_seen, (std::vector<State>{State::ready(), State::installing(),
                                          State::failed(MacInstallOutcome::failed), State::installing(),
                                          State::failed(MacInstallOutcome::oldCopyInTheWay)}));
}

TEST_F(InstallModelTest, NoAnswerWithinTheLimitCountsAsOldCopyInTheWayAndTheLateAnswerIsDropped) {
    // The step would answer only at 100 s, well past the limit.
    m_delay = 100s;
    m_model.installAndOpen();
    m_scheduler->advance(59s);
    EXPECT_EQ(m_model.state().value(), State::installing());
    // Exactly at 60 s the limit turns the state to failed with oldCopyInTheWay.
    m_scheduler->advance(1s);
    EXPECT_EQ(m_model.state().value(), State::failed(MacInstallOutcome::oldCopyInTheWay));
    // At 120 s the step has answered success at 100 s, yet leave is never called and the state
    // stays failed.
    m_scheduler->advance(60s);
    EXPECT_EQ(m_leaves, 0) << "the late success is dropped";
    EXPECT_EQ(m_model.state().value(), State::failed(MacInstallOutcome::oldCopyInTheWay));
}

TEST_F(InstallModelTest, ModelGoneBeforeTheAnswerIsNoFault) {
    auto model = std::make_unique<MacInstallModel>(m_scheduler);
    model->setRun([this]() -> QCoro::Task<Result> {
        co_await m_scheduler->sleep(5s, CancellationToken());
        co_return Result{MacInstallOutcome::installed, std::nullopt};
    });
    model->setLeave([this] { ++m_leaves; });
    model->installAndOpen();
    m_scheduler->advance(1s);
    // The model is destroyed 1 s into the run. The step's answer at 5 s and the limit at 60 s must
    // then reach nothing, so leave stays uncalled.
    model.reset();
    m_scheduler->advance(70s);
    EXPECT_EQ(m_leaves, 0);
}

TEST(InstallModelAtMost, ResultOrTimeOut) {
    const auto scheduler = std::make_shared<VirtualMonitorScheduler>();
    std::optional<Result> got;
    // Runs one operation that answers after answerAfter under a limit of `limit` seconds, and
    // stores what atMost yields in `got`.
    const auto wait = [&](double limit, MonotonicDuration answerAfter) {
        got.reset();
        // The task is made before it is awaited: no converted temporaries live across the await.
        MacInstallModel::Run operation = [scheduler, answerAfter]() -> QCoro::Task<Result> {
            co_await scheduler->sleep(answerAfter, CancellationToken());
            co_return Result{MacInstallOutcome::openedInstalled, QStringLiteral("/p")};
        };
        auto waiting = MacInstallModel::atMost(scheduler, limit, std::move(operation));
        // The immediately invoked coroutine takes the task by value, so it owns the task while it
        // waits; the result lands in `got` by reference.
        [](QCoro::Task<Result> waiting, std::optional<Result>& got) -> QCoro::Task<> {
            got = co_await std::move(waiting);
        }(std::move(waiting), got);
        // 200 s of virtual time is more than any limit or answer delay used here.
        scheduler->advance(200s);
    };
    // 59 s is inside the 60 s limit, so the operation's own result comes through. At 61 s the
    // limit wins.
    wait(60, 59s);
    EXPECT_EQ(got, (Result{MacInstallOutcome::openedInstalled, QStringLiteral("/p")}));
    wait(60, 61s);
    EXPECT_EQ(got, MacInstallModel::timedOut());
    wait(-1, 1s);
    EXPECT_EQ(got, MacInstallModel::timedOut()) << "a negative limit is no time";
}

TEST(InstallModelDefaults, WithoutAHelperTheRequestFailsAsOldCopyInTheWayAtOnce) {
    // This test program lies in no bundle, so the default install step finds no helper.
    MacInstallModel model;
    bool left = false;
    model.setLeave([&] { left = true; });
    model.installAndOpen();
    ASSERT_TRUE(test::spinUntil([&] { return model.state()->kind() == State::Kind::failed; }, 5000ms));
    EXPECT_EQ(model.state().value(), State::failed(MacInstallOutcome::oldCopyInTheWay));
    EXPECT_FALSE(left);
}

TEST(InstallModelWords, FailedHasItsOwnLineEveryOtherOutcomeTheOldCopyLine) {
    // failed has its own text key; every other outcome, including the success outcomes, maps to
    // the old-copy key.
    EXPECT_EQ(MacInstallModel::words(MacInstallOutcome::failed), QStringLiteral("install.failed"));
    for (const auto outcome : {MacInstallOutcome::oldCopyInTheWay, MacInstallOutcome::installed,
                               MacInstallOutcome::openedInstalled}) {
        EXPECT_EQ(MacInstallModel::words(outcome), QStringLiteral("install.failed.old"));
    }
}

// Records each request as "item <path>" or "folder <path>" instead of opening anything.
class RecordingBrowser : public FileBrowser {
public:
    void showItem(const QString& path) override { calls << QStringLiteral("item ") + path; }
    void showFolder(const QString& path) override { calls << QStringLiteral("folder ") + path; }
    QStringList calls;
};

TEST(ShowApplications, TheInstalledCopyElseTheFolder) {
    const QTemporaryDir applications;
    RecordingBrowser browser;
    // The temporary folder holds no installed copy yet, so the folder itself is shown.
    MacInstallModel::showApplications(browser, applications.path());
    const QString installed = applications.path() + u'/' + MacInstallPlan::appFileName();
    ASSERT_TRUE(QDir().mkpath(installed));
    // Once the bundle exists, the bundle is selected instead of its folder being opened.
    MacInstallModel::showApplications(browser, applications.path());
    EXPECT_EQ(browser.calls, (QStringList{QStringLiteral("folder ") + applications.path(),
                                          QStringLiteral("item ") + installed}));
}

TEST(FileManagerBrowser, AsksTheFileManagerElseOpensTheFolder) {
    auto bus = test::PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    QList<QUrl> opened;
    const auto fallback = [&](const QUrl& url) { opened << url; };

    // Nobody serves the file manager's name: the folder is opened the desktop's way.
    FileManagerBrowser browser((*bus)->connect(), fallback);
    browser.showItem(QStringLiteral("/opt/Quorvale Internet Monitor.app"));
    browser.showFolder(QStringLiteral("/opt"));
    ASSERT_TRUE(test::spinUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/opt")),
                                   QUrl::fromLocalFile(QStringLiteral("/opt"))}));

    // A fake server takes the file manager's name on the same bus; from then on the browser must
    // call it.
    test::FakeBusServer server((*bus)->address());
    ASSERT_TRUE(server.ownName(QStringLiteral("org.freedesktop.FileManager1")));
    std::mutex mutex;
    QStringList calls;
    server.serve(QStringLiteral("/org/freedesktop/FileManager1"),
                 [&](const QDBusMessage& call) -> std::optional<QDBusMessage> {
                     const std::lock_guard lock(mutex);
                     calls << call.member() + u' ' + call.arguments().value(0).toStringList().join(u',') +
                                  u' ' + call.arguments().value(1).toString();
                     return call.createReply();
                 });
    opened.clear();
    browser.showItem(QStringLiteral("/opt/Quorvale Internet Monitor.app"));
    browser.showFolder(QStringLiteral("/opt"));
    ASSERT_TRUE(test::spinUntil([&] {
        const std::lock_guard lock(mutex);
        return calls.size() == 2;
    }));
    // Spinning a little longer would catch a third call or a late fallback.
    test::spinFor(100ms);
    const std::lock_guard lock(mutex);
    // The URIs are file URLs with blanks percent-encoded, and the second argument is empty.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("ShowItems file:///opt/Quorvale%20Internet%20Monitor.app "),
                                  QStringLiteral("ShowFolders file:///opt ")}));
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace qv
