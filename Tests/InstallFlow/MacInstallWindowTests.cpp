/*
 * Drives the install window through its states, with the install request, the model's leaving,
 * ending the process and showing Applications all replaced by recorders. Each install request
 * suspends on a ResumeOnce queued in m_pending until the test calls answer, so a test can close,
 * reopen or press keys while a request is still running. The tests pin down which way the copy
 * leaves: closing while ready, or a failure after closing, ends the process with status 0 and
 * writes a log line, while a success after closing leaves through the model. A gallery test
 * renders each view state to a PNG in English.
 */
#include "Core/Async/ResumeOnce.h"
#include "MacMonitor/Sources/Shell/MacInstallView.h"
#include "MacMonitor/Sources/Shell/MacInstallWindow.h"
#include "Tests/Support/EnglishTexts.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RecordingSystemLog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Result = MacInstallModel::Result;
using Kind = MacInstallModel::State::Kind;

// The lines the lifecycle log should hold when the window ends the process: the first when nothing
// was being installed, the second when a request still running at close time later fails.
const QString windowClosedLine = QStringLiteral("install copy: window closed, this copy leaves");
const QString failedAfterCloseLine =
    QStringLiteral("install copy: install failed after the window was closed, this copy leaves");

// Five passes of the event loop, so that events posted while one pass is handled are themselves
// handled before the test checks the window.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// An install window whose install requests wait for the test to answer them, and whose leaving is
// recorded instead of ending the test program.
class InstallWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each install request pushes its answer handle onto the back of m_pending and suspends
        // there, so requests are answered in the order they were made and the model reads as
        // installing until then.
        m_window.model().setRun([this]() -> QCoro::Task<Result> {
            ResumeOnce<Result> answer;
            m_pending.push_back(answer);
            co_return co_await answer;
        });
        // Leaving through the model and ending the process are recorded separately, in m_lines and
        // m_exits, so a test can tell which path the window took; neither one stops the test
        // program.
        m_window.model().setLeave([this] { m_lines << QStringLiteral("leave"); });
        m_window.setEndProcess([this](int status) { m_exits << status; });
        m_window.setShowApplications([this] { ++m_shownApplications; });
    }

    // Completes the oldest waiting request with the given outcome and an empty second field, then
    // settles so the window can react. If nothing is waiting, the ASSERT fails the test and
    // returns from this helper only.
    void answer(MacInstallOutcome outcome) {
        ASSERT_FALSE(m_pending.empty());
        m_pending.front().resume(Result{outcome, std::nullopt});
        m_pending.pop_front();
        settle();
    }

    QWidget* find(const char* name) const {
        return m_window.window()->findChild<QWidget*>(QString::fromUtf8(name));
    }
    // Visibility is checked relative to the window, so a widget counts as shown when it would be
    // visible along with the window.
    bool shows(const char* name) const {
        QWidget* widget = find(name);
        return widget && widget->isVisibleTo(m_window.window());
    }
    void click(const char* name) {
        auto* button = qobject_cast<QPushButton*>(find(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    void closeWindow() {
        m_window.window()->close();
        settle();
    }

    test::RecordedLifecycleLog m_log;
    MacInstallWindow m_window;
    std::deque<ResumeOnce<Result>> m_pending;
    QStringList m_lines;
    QList<int> m_exits;
    int m_shownApplications = 0;
};

TEST_F(InstallWindowTest, ClosingBeforeInstallingLeavesAtOnce) {
    m_window.show();
    settle();
    EXPECT_TRUE(m_window.window()->isVisible());
    // The expected title is the text key itself, unlike in the gallery test, which loads English
    // texts.
    EXPECT_EQ(m_window.window()->windowTitle(), QStringLiteral("install.window_title"));
    closeWindow();
    EXPECT_EQ(m_exits, QList<int>{0});
    EXPECT_EQ(m_log.lines(), QStringList{windowClosedLine});
}

TEST_F(InstallWindowTest, ClosingWhileInstallingWaitsForTheInstall) {
    m_window.show();
    settle();
    click("install.button");
    EXPECT_TRUE(shows("install.state.installing"));
    closeWindow();
    EXPECT_TRUE(m_exits.isEmpty()) << "the copy keeps running while the request runs";
    // The old-copy outcome is a failure, so the close that was held back now ends the process with
    // status 0 and logs the failed-after-close line instead of the plain closed line.
    answer(MacInstallOutcome::oldCopyInTheWay);
    EXPECT_EQ(m_exits, QList<int>{0});
    EXPECT_EQ(m_log.lines(), QStringList{failedAfterCloseLine});
}

TEST_F(InstallWindowTest, ClosingWhileInstallingThenSuccessLeavesThroughTheModel) {
    m_window.show();
    settle();
    click("install.button");
    closeWindow();
    answer(MacInstallOutcome::installed);
    EXPECT_EQ(m_lines, QStringList{QStringLiteral("leave")});
    EXPECT_TRUE(m_exits.isEmpty());
}

TEST_F(InstallWindowTest, FailureWhileOpenShowsWhyAndTryAgainStartsANewRequest) {
    m_window.show();
    settle();
    EXPECT_TRUE(shows("install.button"));
    EXPECT_FALSE(shows("install.state.installing"));
    EXPECT_FALSE(shows("install.state.failed"));
    click("install.button");
    EXPECT_FALSE(shows("install.button"));
    EXPECT_TRUE(shows("install.working"));
    answer(MacInstallOutcome::failed);

    EXPECT_TRUE(m_exits.isEmpty());
    EXPECT_FALSE(shows("install.state.installing"));
    ASSERT_TRUE(shows("install.failed_line"));
    // A failure keeps the window open and shows the install.failed text; the old-copy outcome
    // later switches it to install.failed.old, so the text depends on the outcome.
    EXPECT_EQ(qobject_cast<QLabel*>(find("install.failed_line"))->text(), QStringLiteral("install.failed"));
    EXPECT_TRUE(shows("install.show_applications"));
    EXPECT_TRUE(shows("install.try_again"));

    click("install.show_applications");
    EXPECT_EQ(m_shownApplications, 1);
    // Try again goes through the run callback once more, so exactly one new handle is waiting and
    // the model is back to installing.
    click("install.try_again");
    EXPECT_EQ(m_window.model().state()->kind(), Kind::installing);
    EXPECT_EQ(m_pending.size(), 1u) << "a second request";
    answer(MacInstallOutcome::oldCopyInTheWay);
    EXPECT_EQ(qobject_cast<QLabel*>(find("install.failed_line"))->text(),
              QStringLiteral("install.failed.old"));
}

TEST_F(InstallWindowTest, ShowingTwiceMakesOneWindowAndOneSubscription) {
    m_window.show();
    QWidget* first = m_window.window();
    // A second show must reuse the window and view. If it subscribed to the model again, the
    // failure below would end the process twice.
    m_window.show();
    settle();
    EXPECT_EQ(m_window.window(), first);
    EXPECT_EQ(first->findChildren<QWidget*>(QStringLiteral("install.view")).size(), 1);
    click("install.button");
    closeWindow();
    answer(MacInstallOutcome::failed);
    EXPECT_EQ(m_exits, QList<int>{0}) << "one state handler, one ending";
}

TEST_F(InstallWindowTest, ShownAgainAfterClosingWhileInstallingAFailureIsShownNotLeft) {
    m_window.show();
    settle();
    click("install.button");
    closeWindow();
    EXPECT_TRUE(m_window.isClosed());
    // Showing the window again clears its closed mark, so a failure that arrives later is shown
    // with Try again instead of ending the process.
    m_window.show();
    settle();
    EXPECT_FALSE(m_window.isClosed());
    answer(MacInstallOutcome::failed);
    EXPECT_TRUE(m_exits.isEmpty());
    EXPECT_TRUE(m_window.window()->isVisible());
    EXPECT_TRUE(shows("install.try_again"));
}

TEST_F(InstallWindowTest, ReturnInstallsWhenReadyAndShowsApplicationsAfterAFailure) {
    m_window.show();
    QWidget* window = m_window.window();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // In the ready state Return acts as the install button; while installing it starts nothing,
    // and after a failure Enter opens Applications instead of trying again.
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    EXPECT_EQ(m_window.model().state()->kind(), Kind::installing);
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    EXPECT_EQ(m_pending.size(), 1u) << "nothing to press while installing";
    answer(MacInstallOutcome::failed);
    QTest::keyClick(window, Qt::Key_Enter);
    settle();
    EXPECT_EQ(m_shownApplications, 1);
    EXPECT_EQ(m_window.model().state()->kind(), Kind::failed) << "Return does not try again";
}

TEST_F(InstallWindowTest, WindowFitsItsContentAndGrowsWithTheFailureLine) {
    m_window.show();
    settle();
    QWidget* window = m_window.window();
    MacInstallView* view = m_window.view();
    // The window is 420 wide and as tall as the view needs at that width. After a failure the
    // extra line makes it taller, and because its minimum and maximum sizes match, it cannot be
    // resized.
    EXPECT_EQ(window->size(), QSize(420, view->heightForWidth(420)));
    const int readyHeight = window->height();
    click("install.button");
    answer(MacInstallOutcome::failed);
    settle();
    EXPECT_EQ(window->size(), QSize(420, view->heightForWidth(420)));
    EXPECT_GT(window->height(), readyHeight);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the person cannot resize it";
}

TEST(InstallWindowGallery, EachStateDraws) {
    // In English, as the person reads it.
    const test::EnglishTexts english;
    ASSERT_TRUE(english.loaded());
    // The images go to a gallery folder under the build directory, which is made first so that
    // each save has a folder to write into.
    const QString folder = QStringLiteral(QV_BINARY_DIR) + QStringLiteral("/gallery");
    QDir().mkpath(folder);
    const struct {
        const char* name;
        MacInstallModel::State state;
    } states[] = {
        {"install-ready", MacInstallModel::State::ready()},
        {"install-installing", MacInstallModel::State::installing()},
        {"install-failed", MacInstallModel::State::failed(MacInstallOutcome::failed)},
    };
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        // Each view is built straight from a state, with no window around it, and is sized to its
        // content before it is grabbed, so the image is the size that state needs.
        MacInstallView view(s.state, {});
        view.adjustSize();
        const QString file = folder + u'/' + QString::fromUtf8(s.name) + QStringLiteral(".png");
        ASSERT_TRUE(view.grab().save(file));
        EXPECT_GT(QFileInfo(file).size(), 0);
    }
}

} // namespace
} // namespace qv
