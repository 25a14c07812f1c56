/*
 * Checks MacWindowPlacement on two offscreen screens, "left" as the primary and "right" higher up
 * and to the right. The pure helpers are tested with worked numbers: centeredFrame and
 * centeredFrameUpward place a frame in a visible area, screenInUse picks a screen for a point, and
 * presentedPosition decides whether a window moves. The widget-facing calls are tested through the
 * event loop. fit resizes later and keeps the top-left corner. present shows a window and, when
 * asked, centres it on the screen under the pointer.
 */
#include "MacMonitor/Sources/Shell/MacWindowPlacement.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace qv {
namespace {

// Returns null when no screen has that name, which the first test turns into a clear failure
// before the others depend on the screens.
QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) {
            return screen;
        }
    }
    return nullptr;
}

TEST(WindowPlacementScreens, TestsRunOnTwoScreens) {
    ASSERT_NE(screenNamed(QStringLiteral("left")), nullptr);
    ASSERT_NE(screenNamed(QStringLiteral("right")), nullptr);
    // The fallback cases below count on left being the primary screen.
    EXPECT_EQ(QGuiApplication::primaryScreen(), screenNamed(QStringLiteral("left")));
}

TEST(WindowPlacementCenteredFrame, WorkedExampleWithYGrowingUpward) {
    // In y-up coordinates the frame's top is 900 − 160 = 740, so its bottom y is 740 − 380 = 360,
    // the same frame as the screen-coordinate worked example below.
    EXPECT_EQ(MacWindowPlacement::centeredFrameUpward({420, 380}, {0, 25, 1440, 875}),
              QRectF(510, 360, 420, 380));
}

TEST(WindowPlacementCenteredFrame, ScreenCoordinates) {
    const struct {
        const char* name;
        QSizeF size;
        QRectF visible;
        QRectF frame;
    } cases[] = {
        // The worked example on a 900-high screen whose visible area leaves 25 at the bottom.
        {"worked example", {420, 380}, {0, 0, 1440, 875}, {510, 160, 420, 380}},
        {"second screen up and right", {420, 380}, {1440, -200, 1920, 1080}, {2190, 42, 420, 380}},
        {"wider than the area: left edge kept, right overflows",
         {2000, 380},
         {0, 0, 1440, 875},
         {0, 160, 2000, 380}},
        {"taller than the area: top at the area's top, overflows below",
         {420, 1000},
         {0, 30, 1440, 875},
         {510, 30, 420, 1000}},
        {"raised top clamped to the area's top", {100, 95}, {0, 0, 400, 100}, {150, 0, 100, 95}},
        {"odd halves stay fractional", {421, 381}, {0, 0, 1440, 875}, {509.5, 159.5, 421, 381}},
    };
    // The expected frames fit a centred frame raised by a tenth of the area's height and clamped
    // to the area's left and top. For example, (875 − 380) / 2 = 247.5, less 87.5, gives 160. For
    // the right screen, −200 + (1080 − 380) / 2 − 108 gives 42.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacWindowPlacement::centeredFrame(c.size, c.visible), c.frame);
    }
}

TEST(WindowPlacementScreenInUse, ChoiceOverScreenAreas) {
    // The right area spans y from −200 up to 880. So (1440, 950) lies in neither area and falls
    // back to the given primary, and (−5, −5) with no primary falls back to the first area.
    const QList<QRect> two{{0, 0, 1440, 900}, {1440, -200, 1920, 1080}};
    EXPECT_EQ(MacWindowPlacement::screenInUse({2000, -100}, two, 0), 1);
    EXPECT_EQ(MacWindowPlacement::screenInUse({1439, 899}, two, 1), 0) << "the last pixel is inside";
    EXPECT_EQ(MacWindowPlacement::screenInUse({1440, 950}, two, 1), 1) << "outside all: the primary";
    EXPECT_EQ(MacWindowPlacement::screenInUse({-5, -5}, two, std::nullopt), 0) << "no primary: the first";
    EXPECT_EQ(MacWindowPlacement::screenInUse({0, 0}, {}, std::nullopt), std::nullopt);
}

TEST(WindowPlacementScreenInUse, FollowsTheMousePointer) {
    QCursor::setPos(2000, 100);
    EXPECT_EQ(MacWindowPlacement::screenInUse(), screenNamed(QStringLiteral("right")));
    QCursor::setPos(10, 10);
    EXPECT_EQ(MacWindowPlacement::screenInUse(), screenNamed(QStringLiteral("left")));
    // (1000, −150) lies above left and to the left of right, so it is on no screen.
    QCursor::setPos(1000, -150);
    EXPECT_EQ(MacWindowPlacement::screenInUse(), QGuiApplication::primaryScreen()) << "outside every screen";
}

class WindowPlacementFit : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<QWidget>();
        // Each fixture window starts shown at 420 by 380, the size the fit cases reset to.
        m_window->setGeometry(300, 200, 420, 380);
        m_window->show();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<QWidget> m_window;
};

TEST_F(WindowPlacementFit, ResizesLaterKeepingTheTopLeftCorner) {
    const struct {
        const char* name;
        QSizeF requested;
        QSize expected;
    } cases[] = {
        {"zero by zero", {0, 0}, {420, 380}},
        {"one side below 1", {0.5, 500}, {420, 380}},
        {"both sides within 1", {420.6, 380.4}, {420, 380}},
        {"width rounded up", {300.2, 380}, {301, 380}},
        {"one side differs by 1", {420, 381}, {420, 381}},
    };
    // The cases show a request ignored when a side is below 1 or when both sides are less than 1
    // away from the current size, and a fractional side rounded up, so 300.2 becomes 301.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_window->resize(420, 380);
        QCoreApplication::processEvents();
        const QPoint topLeft = m_window->pos();
        MacWindowPlacement::fit(m_window.get(), c.requested);
        // fit only queues the change; the size must still be the old one until the loop runs.
        EXPECT_EQ(m_window->size(), QSize(420, 380)) << "nothing happens before the loop runs";
        QCoreApplication::processEvents();
        EXPECT_EQ(m_window->size(), c.expected);
        EXPECT_EQ(m_window->pos(), topLeft);
    }
}

TEST_F(WindowPlacementFit, FixedSizeWindowGetsTheNewFixedSize) {
    m_window->setFixedSize(420, 380);
    MacWindowPlacement::fit(m_window.get(), {420, 512.3});
    QCoreApplication::processEvents();
    // On a fixed-size window the new size becomes the fixed size: 512.3 rounds up to 513, and the
    // minimum still equals the maximum.
    EXPECT_EQ(m_window->size(), QSize(420, 513));
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize()) << "still not resizable by the person";
}

// The queued resize must not touch a window deleted before the loop runs, and a null window queues
// nothing harmful; the test passes by not crashing.
TEST_F(WindowPlacementFit, WindowGoneBeforeTheLoopRunsIsNoFault) {
    MacWindowPlacement::fit(m_window.get(), {500, 500});
    m_window.reset();
    QCoreApplication::processEvents();
    MacWindowPlacement::fit(nullptr, {500, 500});
    QCoreApplication::processEvents();
}

class WindowPlacementPresent : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 380);
    }
    // The pointer goes back onto the left screen so that the next test does not begin with it on
    // the right.
    void TearDown() override { QCursor::setPos(10, 10); }

    void showOn(QPoint topLeft) {
        m_window->move(topLeft);
        m_window->show();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> m_window;
};

TEST_F(WindowPlacementPresent, MovesAWindowToTheCentreOfTheScreenInUse) {
    showOn({100, 100});
    QCursor::setPos(2000, 100);
    MacWindowPlacement::present(m_window.get(), true);
    QCoreApplication::processEvents();
    QScreen* right = screenNamed(QStringLiteral("right"));
    EXPECT_EQ(m_window->screen(), right);
    // The expected place is computed from the frame size, decorations included, in the right
    // screen's available area.
    const QRectF expected = MacWindowPlacement::centeredFrame(QSizeF(m_window->frameGeometry().size()),
                                                              right->availableGeometry());
    EXPECT_EQ(m_window->frameGeometry().topLeft(), expected.topLeft().toPoint());
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(WindowPlacementPresent, LeavesAWindowOnTheScreenInUseWhereItIs) {
    // (1500, 0) already lies on the right screen, which is the screen in use, so present leaves
    // the window where it is.
    showOn({1500, 0});
    const QPoint before = m_window->pos();
    QCursor::setPos(2000, 100);
    MacWindowPlacement::present(m_window.get(), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_window->pos(), before);
}

TEST_F(WindowPlacementPresent, WithoutMoveNeverMovesAndShowsAHiddenWindow) {
    showOn({100, 100});
    m_window->hide();
    const QPoint before = m_window->pos();
    QCursor::setPos(2000, 100);
    MacWindowPlacement::present(m_window.get(), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_window->pos(), before);
    EXPECT_TRUE(m_window->isVisible());
}

TEST(WindowPlacementPresentedPosition, OnlyWhenAskedAndElsewhere) {
    const QRect right(1440, -200, 1920, 1080);
    // Only a move that is asked for, to a window not already on the screen in use, with a known
    // area, gives a position: the centred top-left corner (2190, 42).
    EXPECT_EQ(MacWindowPlacement::presentedPosition(true, {420, 380}, false, right), QPoint(2190, 42));
    EXPECT_EQ(MacWindowPlacement::presentedPosition(true, {420, 380}, true, right), std::nullopt);
    EXPECT_EQ(MacWindowPlacement::presentedPosition(false, {420, 380}, false, right), std::nullopt);
    EXPECT_EQ(MacWindowPlacement::presentedPosition(true, {420, 380}, false, std::nullopt), std::nullopt);
}

} // namespace
} // namespace qv
