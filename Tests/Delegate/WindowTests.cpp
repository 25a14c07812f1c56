#include "Tests/Delegate/DelegateFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <QScreen>

namespace qv::test {
namespace {

class Windows : public DelegateFixture {
protected:
    void SetUp() override { launch(); }
};

TEST_F(Windows, SetupWindowIsBuiltOnceAndDroppedWhenThePersonClosesIt) {
    EXPECT_EQ(delegate->firstRunWindow(), nullptr);
    controller->showSetup.set(true);
    EXPECT_EQ(delegate->firstRunWindow(), nullptr) << "built in a later task";
    scheduler->runUntilIdle();
    const QPointer<MacAppWindow> window = delegate->firstRunWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("first_run.window_title"));
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("setupContent")), nullptr);

    // Shown again: the same window comes forward.
    controller->showSetup.set(true);
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate->firstRunWindow(), window.data());

    // The person closes it: dropped at once, the controller told once, and the wish it then
    // withdraws closes nothing more.
    journal->clear();
    window->close();
    EXPECT_EQ(delegate->firstRunWindow(), nullptr);
    scheduler->runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(*journal, QStringList{QStringLiteral("setupClosed")});
    EXPECT_TRUE(window.isNull());

    // Showing again builds a new window.
    controller->showSetup.set(true);
    scheduler->runUntilIdle();
    ASSERT_NE(delegate->firstRunWindow(), nullptr);

    // The controller withdrawing the wish closes it.
    controller->showSetup.set(false);
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate->firstRunWindow(), nullptr);
}

TEST_F(Windows, StatusWindowClosedByThePersonIsNoLongerWished) {
    controller->showStatus.set(true);
    scheduler->runUntilIdle();
    const QPointer<MacAppWindow> window = delegate->statusWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("first_run.window_title"));
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("statusContent")), nullptr);

    // The content's own close button closes the window.
    Q_EMIT window->findChild<QLabel*>(QStringLiteral("statusContent"))->linkActivated(QString());
    scheduler->runUntilIdle();
    EXPECT_EQ(delegate->statusWindow(), nullptr);
    EXPECT_FALSE(controller->showStatus.value());
    EXPECT_EQ(journal->count(QStringLiteral("statusClosed")), 1);

    controller->showStatus.set(true);
    scheduler->runUntilIdle();
    ASSERT_NE(delegate->statusWindow(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "a new window, not the closed one";
}

TEST_F(Windows, DoneStepSitsAtTheTopRightOfTheVisibleArea) {
    controller->showSetup.set(true);
    scheduler->runUntilIdle();
    MacAppWindow* window = delegate->firstRunWindow();
    ASSERT_NE(window, nullptr);
    const QPoint centred = window->pos();

    controller->setupIsDone.set(true);
    scheduler->runUntilIdle();
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    const QRect visible = screen->availableGeometry();
    EXPECT_EQ(window->pos(),
              QPoint(visible.x() + visible.width() - window->frameGeometry().width() - 16, visible.y() + 8));
    EXPECT_NE(window->pos(), centred);

    // Another copy asking this one forward brings the open window to the front without moving it.
    const QPoint placed = window->pos();
    delegate->activate();
    EXPECT_EQ(window->pos(), placed);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
} // namespace qv::test
