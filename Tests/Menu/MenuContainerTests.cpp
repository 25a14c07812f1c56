/*
 * Tests the menu panel's container and the extra that hosts it, either as a tray popup or as a
 * plain window. FakeController builds a MacMenuBinding whose callbacks record command names, so
 * the cases click rows and checkboxes found by object name and compare the recorded order. Model
 * changes and keep-awake answers reach the panel through the binding's subscriptions and are
 * applied from the event loop, so the cases pump events before checking. The keep-awake checkbox
 * drives a real MacKeepAwake over in-memory defaults and fake login and power services, so its
 * setting and hold can be read back.
 */
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Shell/MacMenuBarExtra.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacMenuContainer.h"
#include "MacMonitor/Sources/Shell/MacMenuRow.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "Platform/UserDefaults.h"
#include "Tests/Menu/MenuTestModels.h"
#include "Tests/Support/FakeLoginManager.h"
#include "Tests/Support/FakePowerSupply.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>

#include <algorithm>

namespace qv {
namespace {

using test::menuModel;

const QString home = QStringLiteral("Home");

// A controller reduced to what the panel uses: a model that tests change, published changes, and
// a record of every command in the order it ran.
struct FakeController {
    // Read through menuModel whenever the panel asks. Assigning it directly notifies no one;
    // change() also notifies subscribers.
    MacMenuModel model = menuModel(MacDisplayState::firstCheck(home));
    Observers<> changes;
    // set() pushes a value to the callback the panel registers through subscribeToAskKeepAwake.
    Published<bool> askKeepAwake{false};
    std::vector<std::string> calls;
    int runningTasks = 0;

    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<test::FakeLoginManager> login = std::make_shared<test::FakeLoginManager>();
    // Shares the controller's defaults and fake login manager, so the cases can read the setting
    // it writes and the idle holds it takes.
    std::shared_ptr<MacKeepAwake> keepAwake = std::make_shared<MacKeepAwake>(
        [] { return std::optional<bool>(true); }, defaults, login, std::make_shared<test::FakePowerSupply>());

    void change(MacMenuModel next) {
        model = std::move(next);
        changes.notify();
    }

    // The name is recorded only when the returned coroutine runs, not when the factory is handed
    // out. This lets the cases tell a started task from a click.
    std::function<QCoro::Task<>()> task(std::string name) {
        return [this, name]() -> QCoro::Task<> {
            calls.push_back(name);
            ++runningTasks;
            co_return;
        };
    }

    // Plain commands record their names immediately; stillHome, pause and stopAndRemove record
    // only when their task runs.
    MacMenuBinding binding() {
        MacMenuBinding b;
        b.menuModel = [this] { return model; };
        b.subscribeToChanges = [this](std::function<void()> callback) {
            return changes.subscribe(std::move(callback));
        };
        b.subscribeToAskKeepAwake = [this](std::function<void(bool)> callback) {
            return askKeepAwake.subscribe([callback](const bool& value) { callback(value); });
        };
        b.openSetup = [this] { calls.push_back("openSetup"); };
        b.stillHome = task("stillHome");
        b.pause = task("pause");
        b.resume = [this] { calls.push_back("resume"); };
        b.setLoginItem = [this](bool on) {
            calls.push_back(on ? "setLoginItem(true)" : "setLoginItem(false)");
        };
        b.stopAndRemove = task("stopAndRemove");
        b.refreshLoginItem = [this] { calls.push_back("refreshLoginItem"); };
        b.refreshPower = [this] { calls.push_back("refreshPower"); };
        b.sleepNoticeSeen = [this] { calls.push_back("sleepNoticeSeen"); };
        b.quit = [this] { calls.push_back("quit"); };
        b.openURL = [this](const QUrl& url) { calls.push_back("open " + url.toString().toStdString()); };
        b.keepAwake = keepAwake;
        b.defaults = defaults;
        return b;
    }
};

// Finds a child by object name; it is null if no child of type T has that name.
template <typename T = QWidget>
T* place(QWidget& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Runs the event loop a few times, so that work the container posts, and any work that posts more
// work, gets to run before the checks.
void runPostedWork() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

TEST(MenuContainer, AsynchronousCommandsStartTasksThatRunLaterOncePerClick) {
    FakeController controller;
    controller.model = menuModel(MacDisplayState::away(home));
    MacMenuContainer container(controller.binding());
    auto& view = container.view();

    place<MacMenuRow>(view, "row.pause")->click();
    place<MacMenuRow>(view, "row.pause")->click();
    place<MacMenuRow>(view, "row.stillHome")->click();
    place<MacMenuRow>(view, "row.remove")->click();
    // Each click starts its own task, so two clicks give two pause entries, and none of them runs
    // before the loop does.
    EXPECT_TRUE(controller.calls.empty()) << "a started task runs from the loop, not inside the click";
    runPostedWork();
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"pause", "pause", "stillHome", "stopAndRemove"}));

    controller.calls.clear();
    controller.model = menuModel(MacDisplayState::notSetUp(), false);
    // These commands are synchronous: they are recorded at the click, with no loop run.
    place<MacMenuRow>(view, "row.setUp")->click();
    place<MacMenuRow>(view, "row.resume")->click();
    place<QCheckBox>(view, "toggle.loginItem")->click();
    place<MacMenuRow>(view, "row.quit")->click();
    EXPECT_EQ(controller.calls,
              (std::vector<std::string>{"openSetup", "resume", "setLoginItem(true)", "quit"}));
}

TEST(MenuContainer, FollowsTheControllersChangesFromTheLoop) {
    FakeController controller;
    MacMenuContainer container(controller.binding());
    auto& view = container.view();
    EXPECT_TRUE(place(view, "row.pause")->isVisibleTo(&view));

    controller.change(menuModel(MacDisplayState::paused()));
    // Two changes arrive before the loop runs, and the view still shows the old rows until the
    // loop applies them.
    controller.change(menuModel(MacDisplayState::paused()));
    EXPECT_TRUE(place(view, "row.pause")->isVisibleTo(&view)) << "shown from the loop, after the change";
    runPostedWork();
    EXPECT_FALSE(place(view, "row.pause")->isVisibleTo(&view));
    EXPECT_TRUE(place(view, "row.resume")->isVisibleTo(&view));
}

TEST(MenuContainer, OpeningRefreshesAndClosingMarksTheSleepNoticeSeen) {
    FakeController controller;
    // A setting written before the container exists decides the checkbox's first state.
    controller.defaults->setBoolean(MacKeepAwake::settingKey, true);
    MacMenuContainer container(controller.binding());
    auto* keepAwake = place<QCheckBox>(container.view(), "toggle.keepAwake");
    EXPECT_TRUE(keepAwake->isChecked());

    // Changed behind the panel's back, as the setup window does.
    controller.defaults->setBoolean(MacKeepAwake::settingKey, false);
    controller.change(menuModel(MacDisplayState::away(home)));
    // Showing the panel asks for a login item refresh and then a power refresh, and rereads the
    // keep-awake setting.
    container.show();
    QApplication::processEvents();
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"refreshLoginItem", "refreshPower"}));
    EXPECT_FALSE(container.keepAwakeOn());
    EXPECT_FALSE(keepAwake->isChecked());
    EXPECT_TRUE(place(container.view(), "row.stillHome")->isVisibleTo(&container));

    // Each hide calls sleepNoticeSeen, so a second show and hide adds one more.
    container.hide();
    EXPECT_EQ(controller.calls,
              (std::vector<std::string>{"refreshLoginItem", "refreshPower", "sleepNoticeSeen"}));
    container.show();
    container.hide();
    EXPECT_EQ(std::count(controller.calls.begin(), controller.calls.end(), "sleepNoticeSeen"), 2);
}

TEST(MenuContainer, AnsweringTheKeepAwakeQuestionElsewhereShowsInTheCheckbox) {
    FakeController controller;
    MacMenuContainer container(controller.binding());
    auto* keepAwake = place<QCheckBox>(container.view(), "toggle.keepAwake");
    EXPECT_TRUE(keepAwake->isChecked()) << "a missing setting counts as allowed";

    controller.askKeepAwake.set(true);
    // The answer is written to the settings between the two publishes, and the checkbox and
    // keepAwakeOn follow it.
    controller.defaults->setBoolean(MacKeepAwake::settingKey, false);
    controller.askKeepAwake.set(false);
    EXPECT_FALSE(container.keepAwakeOn());
    EXPECT_FALSE(keepAwake->isChecked());
}

TEST(MenuContainer, SwitchingKeepAwakeOffWritesTheSettingAndReleasesTheHoldAtOnce) {
    FakeController controller;
    // The hold exists before the panel does, so the click must release a hold that is already
    // held.
    controller.keepAwake->setIsMonitor(true);
    controller.keepAwake->update();
    ASSERT_TRUE(controller.keepAwake->isHeld());
    MacMenuContainer container(controller.binding());

    place<QCheckBox>(container.view(), "toggle.keepAwake")->click();
    EXPECT_FALSE(container.keepAwakeOn());
    EXPECT_EQ(controller.defaults->boolean(MacKeepAwake::settingKey), false);
    EXPECT_FALSE(controller.keepAwake->isHeld());
    // No idle hold is left with the fake login manager.
    EXPECT_EQ(controller.login->heldCount(QStringLiteral("idle")), 0);

    place<QCheckBox>(container.view(), "toggle.keepAwake")->click();
    EXPECT_EQ(controller.defaults->boolean(MacKeepAwake::settingKey), true);
    EXPECT_TRUE(controller.keepAwake->isHeld());
}

TEST(MenuBarExtra, WithoutATrayThePanelOpensAsAWindowThatClosingDoesNotQuit) {
    // Relies on the offscreen platform having no tray, so the extra picks the window host by
    // itself.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    FakeController controller;
    MacMenuBarExtra extra(controller.binding());
    EXPECT_EQ(extra.host(), MacMenuBarExtra::Host::window);
    extra.start();
    QApplication::processEvents();
    EXPECT_TRUE(extra.panelWindow().isVisible());
    EXPECT_EQ(extra.panelWindow().windowTitle(), QStringLiteral("menu.title"));
    // Closing the panel window must not quit the application.
    EXPECT_FALSE(extra.panelWindow().testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(controller.calls, (std::vector<std::string>{"refreshLoginItem", "refreshPower"}));

    extra.panelWindow().close();
    EXPECT_FALSE(extra.panelWindow().isVisible());
    EXPECT_EQ(controller.calls.back(), "sleepNoticeSeen");

    // showPanel opens the closed window again.
    extra.showPanel();
    EXPECT_TRUE(extra.panelWindow().isVisible());
    extra.panelWindow().hide();
}

TEST(MenuBarExtra, WithoutATrayOpeningTheApplicationAgainShowsThePanel) {
    FakeController controller;
    MacMenuBarExtra extra(controller.binding(), MacMenuBarExtra::Host::window);
    // inTray is shared state; building an extra with a window host leaves it false, and building
    // one with a tray host below makes it true.
    EXPECT_FALSE(MacTrayPresence::inTray()) << "texts that name the tray read this";
    extra.start();
    extra.panelWindow().close();
    ASSERT_FALSE(extra.panelWindow().isVisible());

    extra.reopened();
    EXPECT_TRUE(extra.panelWindow().isVisible());
    EXPECT_EQ(extra.panelWindow().focusWidget(), place(extra.panelWindow(), "row.pause"))
        << "the panel opens with its first row focused";
    extra.panelWindow().hide();

    // In the tray the icon leads to the panel: opening the application again leaves it closed.
    MacMenuBarExtra inTray(controller.binding(), MacMenuBarExtra::Host::tray);
    EXPECT_TRUE(MacTrayPresence::inTray());
    inTray.reopened();
    EXPECT_FALSE(inTray.panelWindow().isVisible());
}

TEST(MenuBarExtra, ATrayHostThatComesAndGoesMovesThePanelBetweenTheTrayAndItsWindow) {
    FakeController controller;
    MacMenuBarExtra extra(controller.binding(), MacMenuBarExtra::Host::window);
    // The tray icon is created only once a tray host is set.
    EXPECT_EQ(extra.icon().trayIcon(), nullptr) << "no tray icon is made before a tray is there";
    extra.start();
    ASSERT_TRUE(extra.panelWindow().isVisible());

    // A host arrives: the window closes and the mark goes into the tray.
    extra.setHost(MacMenuBarExtra::Host::tray);
    EXPECT_FALSE(extra.panelWindow().isVisible());
    EXPECT_TRUE(MacTrayPresence::inTray());
    ASSERT_NE(extra.icon().trayIcon(), nullptr);
    EXPECT_TRUE(extra.icon().trayIcon()->isVisible());
    EXPECT_EQ(extra.icon().trayIcon()->toolTip(), extra.icon().toolTip());
    extra.reopened();
    EXPECT_FALSE(extra.panelWindow().isVisible()) << "in the tray the icon leads to the panel";
    extra.showPanel();
    // Under a tray host the panel is a popup; after the host goes it is a normal window again.
    EXPECT_EQ(extra.panelWindow().windowType(), Qt::Popup);
    extra.panelWindow().hide();

    // The host goes: the panel is in its window again, as at a start without a tray.
    extra.setHost(MacMenuBarExtra::Host::window);
    EXPECT_TRUE(extra.panelWindow().isVisible());
    EXPECT_EQ(extra.panelWindow().windowType(), Qt::Window);
    EXPECT_FALSE(MacTrayPresence::inTray());
    extra.panelWindow().close();
    extra.reopened();
    EXPECT_TRUE(extra.panelWindow().isVisible());
    extra.panelWindow().hide();
}

TEST(MenuBarExtra, CommandRowsCloseThePanelAndCheckboxesKeepItOpen) {
    // Both hosts run the same checks.
    for (const auto host : {MacMenuBarExtra::Host::window, MacMenuBarExtra::Host::tray}) {
        SCOPED_TRACE(host == MacMenuBarExtra::Host::tray ? "tray" : "window");
        FakeController controller;
        MacMenuBarExtra extra(controller.binding(), host);
        QWidget& panel = extra.panelWindow();
        extra.showPanel();
        ASSERT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.focusWidget(), place(panel, "row.pause"));

        place<QCheckBox>(panel, "toggle.loginItem")->click();
        place<QCheckBox>(panel, "toggle.keepAwake")->click();
        EXPECT_TRUE(panel.isVisible()) << "a checkbox keeps the panel open";

        // A command closes the panel first (so a second click cannot land on the row that took its
        // place), then runs.
        place<MacMenuRow>(panel, "row.pause")->click();
        EXPECT_FALSE(panel.isVisible());
        runPostedWork();
        EXPECT_EQ(controller.calls.back(), "pause");
        // sleepNoticeSeen, recorded when the panel hid, comes before pause, so the close happened
        // before the task ran.
        const auto seen = std::find(controller.calls.begin(), controller.calls.end(), "sleepNoticeSeen");
        EXPECT_LT(seen - controller.calls.begin(),
                  std::find(controller.calls.begin(), controller.calls.end(), "pause") -
                      controller.calls.begin());

        extra.showPanel();
        place<MacMenuRow>(panel, "row.quit")->click();
        EXPECT_FALSE(panel.isVisible());
        // Quit is synchronous and is recorded at the click.
        EXPECT_EQ(controller.calls.back(), "quit");
    }
}

TEST(MenuBarExtra, IconFollowsTheControllersChanges) {
    FakeController controller;
    MacMenuBarExtra extra(controller.binding(), MacMenuBarExtra::Host::tray);
    EXPECT_EQ(extra.icon().imageName(), MacMenuBarIcon::mark);
    controller.change(menuModel(MacDisplayState::paused()));
    runPostedWork();
    EXPECT_EQ(extra.icon().imageName(), MacMenuBarIcon::markPaused);
    auto onBattery = menuModel(MacDisplayState::paused());
    onBattery.onBattery = true;
    // onBattery stays true while the state becomes firstCheck, a state whose plain mark the
    // battery caution turns to alert.
    onBattery.state = MacDisplayState::firstCheck(home);
    controller.change(onBattery);
    runPostedWork();
    EXPECT_EQ(extra.icon().imageName(), MacMenuBarIcon::markAlert);
}

TEST(MenuBarExtra, PopupGoesUnderTheIconOrAtTheCursorInsideTheScreen) {
    // In the cases below, the popup's left edge is clamped to 1440 - 300 = 1140, and its top to
    // 900 - 400 = 500 when opening at the cursor.
    const QRect screen(0, 0, 1440, 900);
    // For a bottom bar, the popup is placed above the icon: 870 - 400 = 470.
    const QSize size(300, 400);
    // Under an icon in a top bar.
    EXPECT_EQ(MacMenuBarExtra::popupPosition(size, QRect(1000, 0, 24, 24), QPoint(5, 5), screen),
              QPoint(1000, 24));
    // Kept inside the right edge.
    EXPECT_EQ(MacMenuBarExtra::popupPosition(size, QRect(1420, 0, 20, 24), QPoint(5, 5), screen),
              QPoint(1140, 24));
    // Above an icon in a bottom bar.
    EXPECT_EQ(MacMenuBarExtra::popupPosition(size, QRect(1300, 870, 24, 30), QPoint(5, 5), screen),
              QPoint(1140, 470));
    // Icon place unknown: at the cursor, kept inside.
    EXPECT_EQ(MacMenuBarExtra::popupPosition(size, QRect(), QPoint(700, 10), screen), QPoint(700, 10));
    // At the cursor (1400, 880) both axes are clamped: x to 1140 and y to 500. On the second
    // screen the popup fits, so the cursor point is kept.
    EXPECT_EQ(MacMenuBarExtra::popupPosition(size, QRect(), QPoint(1400, 880), screen), QPoint(1140, 500));
    // A second screen left of and above the first.
    EXPECT_EQ(
        MacMenuBarExtra::popupPosition(size, QRect(), QPoint(-1900, -50), QRect(-1920, -200, 1920, 1080)),
        QPoint(-1900, -50));
}

} // namespace
} // namespace qv
