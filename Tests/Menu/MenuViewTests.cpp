/*
 * Tests the menu panel widget directly. It checks which named places are visible for each model,
 * and that texts come from the model through the argument text table. It also checks the fixed
 * width, that rows and checkboxes call their actions, that keyboard focus moves and wraps among
 * the shown rows, and that blocks are read out as single accessible elements. Visibility is judged
 * with isVisibleTo against the view, so most checks need no shown window; the keyboard tests show
 * and activate the view.
 */
#include "MacMonitor/Sources/Shell/MacKeepCheckingBlock.h"
#include "MacMonitor/Sources/Shell/MacMenuRow.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "Tests/Menu/MenuTestModels.h"
#include "Tests/Support/ArgumentTextTable.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include <set>

namespace qv {
namespace {

using test::menuModel;
using test::menuReading;
using test::menuReadingTime;

const QString home = QStringLiteral("Home");

// Every place of the panel that may be hidden, by object name.
const std::vector<std::string> optionalPlaces = {
    "caution",   "sleep",      "update",         "row.setUp", "row.stillHome",
    "row.pause", "row.resume", "note.loginItem", "keepAwake", "row.remove",
};
// The places that always show.
const std::vector<std::string> fixedPlaces = {"status",    "keepChecking",   "divider.top",
                                              "loginItem", "divider.bottom", "row.quit"};

// Returns the optional places visible within the view. As side checks, it fails the test when a
// listed place is missing or a fixed place is hidden. isVisibleTo counts a widget as shown when it
// would be visible once the view is, so views that are never shown still give results.
std::set<std::string> shownPlaces(const MacMenuView& view) {
    std::set<std::string> shown;
    for (const auto& name : optionalPlaces) {
        auto* place = view.findChild<QWidget*>(QString::fromStdString(name));
        EXPECT_NE(place, nullptr) << name;
        if (place != nullptr && place->isVisibleTo(&view)) {
            shown.insert(name);
        }
    }
    for (const auto& name : fixedPlaces) {
        auto* place = view.findChild<QWidget*>(QString::fromStdString(name));
        EXPECT_TRUE(place != nullptr && place->isVisibleTo(&view)) << name;
    }
    return shown;
}

// Both lambdas capture the caller's bool by reference, so that bool must outlive the returned
// binding; each test keeps it in its own scope.
MacMenuKeepAwake keepAwakeValue(bool& value) {
    return {[&value] { return value; }, [&value](bool on) { value = on; }};
}

TEST(MenuView, ShowsThePlacesTheModelAsksFor) {
    bool keepAwake = true;
    struct Case {
        const char* name;
        MacMenuModel model;
        bool withKeepAwake;
        std::set<std::string> shown;
    };
    // Being on battery adds the caution place to the rows of a checked state.
    auto onBattery = menuModel(MacDisplayState::checked(home, menuReadingTime, menuReading(true, true)));
    onBattery.onBattery = true;
    auto slept = menuModel(MacDisplayState::firstCheck(home));
    slept.sleptFrom = menuReadingTime;
    slept.sleptTo = menuReadingTime + std::chrono::hours(1);
    auto updateWithLink = menuModel(MacDisplayState::firstCheck(home));
    updateWithLink.update = MonitorUpdateInfo{MonitorUpdateInfo::Status::required, QStringLiteral("3.0"),
                                              QStringLiteral("https://x.example/get")};
    // Unregistered, with a login-item approval pending: the approval note appears beside set up.
    auto approval = menuModel(MacDisplayState::notSetUp(), false);
    approval.loginItemNeedsApproval = true;

    // Each case lists exactly the optional places expected; the fixed places are checked inside
    // shownPlaces. For example, a paused model that is not registered shows none of them, while a
    // registered one shows resume, keep-awake and remove.
    const std::vector<Case> cases = {
        {"not set up", menuModel(MacDisplayState::notSetUp(), false), true, {"row.setUp"}},
        {"removed, no longer registered", menuModel(MacDisplayState::removed(), false), true, {"row.setUp"}},
        {"removed while still registered",
         menuModel(MacDisplayState::removed()),
         true,
         {"row.setUp", "keepAwake", "row.remove"}},
        {"setting up", menuModel(MacDisplayState::settingUp()), true, {"keepAwake"}},
        {"removing", menuModel(MacDisplayState::removing()), true, {"keepAwake"}},
        {"paused", menuModel(MacDisplayState::paused()), true, {"row.resume", "keepAwake", "row.remove"}},
        {"paused, not registered", menuModel(MacDisplayState::paused(), false), true, {}},
        {"away",
         menuModel(MacDisplayState::away(home)),
         true,
         {"row.stillHome", "row.pause", "keepAwake", "row.remove"}},
        {"checked on battery", onBattery, true, {"caution", "row.pause", "keepAwake", "row.remove"}},
        {"without the keep-awake binding",
         menuModel(MacDisplayState::firstCheck(home)),
         false,
         {"row.pause", "row.remove"}},
        {"after a long sleep", slept, true, {"sleep", "row.pause", "keepAwake", "row.remove"}},
        {"an update with its link", updateWithLink, true, {"update", "row.pause", "keepAwake", "row.remove"}},
        {"approval needed", approval, true, {"row.setUp", "note.loginItem"}},
    };
    for (const auto& c : cases) {
        // The keep-awake binding is optional; without it the keepAwake place stays hidden even in
        // a first-check state.
        MacMenuView view(c.model, {},
                         c.withKeepAwake ? std::optional(keepAwakeValue(keepAwake)) : std::nullopt);
        EXPECT_EQ(shownPlaces(view), c.shown) << c.name;
    }
}

TEST(MenuView, AnUpdateLineWithoutALinkShowsNoUpdateGroup) {
    auto model = menuModel(MacDisplayState::firstCheck(home));
    model.update =
        MonitorUpdateInfo{MonitorUpdateInfo::Status::available, QStringLiteral("3.0"), std::nullopt};
    // The update line exists even without a link; whether the update group shows is tied to
    // whether any link can be found.
    ASSERT_TRUE(model.updateLine().has_value());
    MacMenuView view(model, {}, std::nullopt);
    EXPECT_EQ(model.updateURL(std::nullopt), std::nullopt);
    // The bundle-less test program has no download page, so nothing leads to the update.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("update"))->isVisibleTo(&view),
              model.updateURL().has_value());
}

TEST(MenuView, TextsComeFromTheModel) {
    // The expected strings below show texts rendered as their key, with the listed keys followed
    // by their one argument in parentheses.
    test::ArgumentTextTable table{{{QStringLiteral("menu.still_home"), 1},
                                   {QStringLiteral("status.away"), 1},
                                   {QStringLiteral("status.away.hint"), 1}}};
    // The %2 in the place name checks that the name is inserted as it stands, not treated as
    // another placeholder.
    auto model = menuModel(MacDisplayState::away(QStringLiteral("Cabin %2")));
    model.onBattery = true;
    model.hasLid = true;
    MacMenuView view(model, {}, std::nullopt);
    EXPECT_EQ(view.findChild<MacMenuRow*>(QStringLiteral("row.stillHome"))->text(),
              QStringLiteral("menu.still_home(Cabin %2)"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("status.title"))->text(), QStringLiteral("menu.title"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("status.line"))->text(),
              QStringLiteral("status.away(Cabin %2)"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("status.detail"))->text(),
              QStringLiteral("status.away.hint(Cabin %2)"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("caution.text"))->text(),
              QStringLiteral("menu.battery"));
    // With a lid, the keep-checking block has three lines; once hasLid is cleared below, it has
    // two.
    EXPECT_EQ(view.findChild<MacKeepCheckingBlock*>()->lines().size(), 3);

    model.hasLid = false;
    model.state = MacDisplayState::paused();
    // setModel updates the existing widgets in place, so the same labels found earlier are read
    // again.
    view.setModel(model);
    EXPECT_EQ(view.findChild<MacKeepCheckingBlock*>()->lines().size(), 2);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("status.line"))->text(),
              QStringLiteral("status.paused"));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("status.detail"))->isVisibleTo(&view));
}

TEST(MenuView, IsThreeHundredPixelsWide) {
    MacMenuView view(menuModel(MacDisplayState::notSetUp(), false), {}, std::nullopt);
    // The width is read after show and processEvents, so that layout has run.
    view.show();
    QApplication::processEvents();
    EXPECT_EQ(view.width(), MacMenuView::panelWidth);
    EXPECT_EQ(MacMenuView::panelWidth, 300);
    view.hide();
}

TEST(MenuView, RowsCallTheirActions) {
    std::vector<std::string> calls;
    MacMenuActions actions;
    actions.setUp = [&] { calls.push_back("setUp"); };
    actions.stillHome = [&] { calls.push_back("stillHome"); };
    actions.pause = [&] { calls.push_back("pause"); };
    actions.resume = [&] { calls.push_back("resume"); };
    actions.setLoginItem = [&](bool on) {
        calls.push_back(on ? "setLoginItem(true)" : "setLoginItem(false)");
    };
    actions.remove = [&] { calls.push_back("remove"); };
    actions.quit = [&] { calls.push_back("quit"); };
    actions.openUpdate = [&](const QUrl& url) {
        calls.push_back("openUpdate " + url.toString().toStdString());
    };

    auto model = menuModel(MacDisplayState::away(home));
    model.update = MonitorUpdateInfo{MonitorUpdateInfo::Status::available, std::nullopt,
                                     QStringLiteral("https://x.example/get")};
    // The away model hides set up and resume, yet clicking those rows directly still calls their
    // actions, as the expected list shows; the update row needs a link to have something to open.
    MacMenuView view(model, actions, std::nullopt);
    for (const char* row :
         {"row.setUp", "row.stillHome", "row.pause", "row.resume", "row.remove", "row.quit", "row.update"}) {
        view.findChild<MacMenuRow*>(QString::fromLatin1(row))->click();
    }
    // The login toggle starts unchecked, so its click asks for true.
    view.findChild<QCheckBox*>(QStringLiteral("toggle.loginItem"))->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"setUp", "stillHome", "pause", "resume", "remove", "quit",
                                               "openUpdate https://x.example/get", "setLoginItem(true)"}));
}

TEST(MenuView, StartAtLoginFollowsTheModelNotTheClick) {
    bool asked = false;
    MacMenuActions actions;
    actions.setLoginItem = [&](bool on) { asked = on; };
    MacMenuView view(menuModel(MacDisplayState::firstCheck(home)), actions, std::nullopt);
    auto* toggle = view.findChild<QCheckBox*>(QStringLiteral("toggle.loginItem"));
    ASSERT_FALSE(toggle->isChecked());

    // The box asks for the change but keeps showing the model's value until a model with
    // loginItemOn arrives through setModel.
    toggle->click();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(toggle->isChecked()) << "the change failed or is not published yet";

    auto on = menuModel(MacDisplayState::firstCheck(home));
    on.loginItemOn = true;
    view.setModel(on);
    EXPECT_TRUE(toggle->isChecked());
}

TEST(MenuView, KeepAwakeCheckboxIsBoundBothWays) {
    bool keepAwake = true;
    MacMenuView view(menuModel(MacDisplayState::firstCheck(home)), {}, keepAwakeValue(keepAwake));
    auto* toggle = view.findChild<QCheckBox*>(QStringLiteral("toggle.keepAwake"));
    EXPECT_TRUE(toggle->isChecked());
    // A click writes through the setter and the box shows the new value; a change made outside the
    // view reaches the box through refreshKeepAwake.
    toggle->click();
    EXPECT_FALSE(keepAwake);
    EXPECT_FALSE(toggle->isChecked());
    keepAwake = true;
    view.refreshKeepAwake();
    EXPECT_TRUE(toggle->isChecked());
}

// The action replaces the model while the row's own click is still running, which hides that very
// row; the test checks that the click finishes and that the view shows the new state.
TEST(MenuView, ARowThatChangesTheModelWhileItsClickRunsIsSafe) {
    // Held by pointer so the action's lambda can reach the view, which is created after the
    // lambda.
    std::unique_ptr<MacMenuView> view;
    MacMenuActions actions;
    int resumed = 0;
    actions.resume = [&] {
        ++resumed;
        view->setModel(menuModel(MacDisplayState::firstCheck(home)));
    };
    view = std::make_unique<MacMenuView>(menuModel(MacDisplayState::paused()), actions, std::nullopt);
    auto* resume = view->findChild<MacMenuRow*>(QStringLiteral("row.resume"));
    ASSERT_TRUE(resume->isVisibleTo(view.get()));
    resume->click();
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(resume->isVisibleTo(view.get()));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("row.pause"))->isVisibleTo(view.get()));
}

TEST(MenuRow, HoveringTurnsTheTitleWhite) {
    MacMenuRow row(QStringLiteral("menu.pause"), {});
    EXPECT_FALSE(row.isHovering());
    EXPECT_NE(row.titleColor(), QColor(Qt::white));
    // Enter and leave events are sent directly, so hovering is tested without a real pointer. The
    // size hint must leave room beyond the width of the text.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovering());
    EXPECT_EQ(row.titleColor(), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.isHovering());
    EXPECT_GT(row.sizeHint().width(), QFontMetrics(row.font()).horizontalAdvance(row.text()));
}

// Shows `view` as the active window, so keys reach its focused row.
bool activate(QWidget& view) {
    view.show();
    view.activateWindow();
    QApplication::setActiveWindow(&view);
    return QTest::qWaitForWindowActive(&view);
}

void press(QWidget& view, Qt::Key key) {
    // Keys go to the focused child if there is one, otherwise to the view itself.
    QTest::keyClick(view.focusWidget() != nullptr ? view.focusWidget() : &view, key);
}

std::string focusedName(const QWidget& view) {
    return view.focusWidget() != nullptr ? view.focusWidget()->objectName().toStdString() : "<none>";
}

TEST(MenuKeyboard, UpAndDownMoveBetweenTheShownRowsAndWrap) {
    bool keepAwake = false;
    MacMenuView view(menuModel(MacDisplayState::firstCheck(home)), {}, keepAwakeValue(keepAwake));
    ASSERT_TRUE(activate(view));
    // The focusable widgets here are pause, the two toggles, remove and quit: five in all. So the
    // fifth Down press wraps back to pause, and Up from pause wraps to quit.
    view.focusFirstRow();
    EXPECT_EQ(focusedName(view), "row.pause");
    auto* pause = view.findChild<MacMenuRow*>(QStringLiteral("row.pause"));
    EXPECT_TRUE(pause->hasFocus());
    EXPECT_TRUE(pause->isHighlighted()) << "the focused row is drawn highlighted";
    EXPECT_EQ(pause->titleColor(), QColor(Qt::white));

    // Hidden rows (set up, still home, resume, update) are skipped.
    const std::vector<std::string> down = {"toggle.loginItem", "toggle.keepAwake", "row.remove", "row.quit",
                                           "row.pause"};
    for (const auto& expected : down) {
        press(view, Qt::Key_Down);
        EXPECT_EQ(focusedName(view), expected);
    }
    // Moving the focus off quit clears its highlight.
    EXPECT_FALSE(view.findChild<MacMenuRow*>(QStringLiteral("row.quit"))->isHighlighted());
    press(view, Qt::Key_Up);
    EXPECT_EQ(focusedName(view), "row.quit");
    press(view, Qt::Key_Up);
    EXPECT_EQ(focusedName(view), "row.remove");
    EXPECT_EQ(view.focusableRows().size(), 5);

    // A row the pointer enters takes the focus, so one row is highlighted at a time.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(pause, &enter);
    EXPECT_EQ(focusedName(view), "row.pause");
    EXPECT_FALSE(view.findChild<MacMenuRow*>(QStringLiteral("row.remove"))->isHighlighted());
    view.hide();
}

TEST(MenuKeyboard, ReturnEnterAndSpaceActivateAndCommandsAnnounceThemselves) {
    std::vector<std::string> calls;
    MacMenuActions actions;
    actions.pause = [&] { calls.push_back("pause"); };
    actions.quit = [&] { calls.push_back("quit"); };
    actions.setLoginItem = [&](bool on) { calls.push_back(on ? "login on" : "login off"); };
    // Without the keep-awake binding there is no keep-awake toggle, so the focus order is pause,
    // start at login, remove, quit.
    MacMenuView view(menuModel(MacDisplayState::firstCheck(home)), actions, std::nullopt);
    int chosen = 0;
    // The signal fires before the action runs, as the order chosen, pause in the expected list
    // shows.
    QObject::connect(&view, &MacMenuView::commandChosen, &view, [&] {
        ++chosen;
        calls.push_back("chosen");
    });
    ASSERT_TRUE(activate(view));

    view.focusFirstRow();
    press(view, Qt::Key_Return);
    press(view, Qt::Key_Down); // start at login
    // Space and Return on the toggle each call setLoginItem(true): the box stays unchecked because
    // the model never changes, so every press asks for on again.
    press(view, Qt::Key_Space);
    press(view, Qt::Key_Return);
    press(view, Qt::Key_Up);
    press(view, Qt::Key_Up); // wraps to quit
    press(view, Qt::Key_Space);
    // Enter on quit runs the command a second time, so quit is chosen twice.
    press(view, Qt::Key_Enter);
    // The checkbox is no command: it announces nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"chosen", "pause", "login on", "login on", "chosen", "quit",
                                               "chosen", "quit"}));
    EXPECT_EQ(chosen, 3);
    view.hide();
}

TEST(MenuView, BlocksAreReadOutAsOneElement) {
    // The model starts as removed and then takes a first-check state and a message; the status
    // block must fold the title, the state line and the message into one accessible name.
    auto model = menuModel(MacDisplayState::removed());
    model.onBattery = true;
    model.state = MacDisplayState::firstCheck(home);
    model.message = QStringLiteral("Could not reach the service.");
    MacMenuView view(model, {}, std::nullopt);
    view.show();
    QApplication::processEvents();

    auto* status = QAccessible::queryAccessibleInterface(view.findChild<QWidget*>(QStringLiteral("status")));
    ASSERT_NE(status, nullptr);
    // With no accessible children, a screen reader meets the block as one element whose name
    // carries all its lines.
    EXPECT_EQ(status->childCount(), 0);
    const QString statusName = status->text(QAccessible::Name);
    EXPECT_TRUE(statusName.contains(QStringLiteral("menu.title"))) << statusName.toStdString();
    EXPECT_TRUE(statusName.contains(QStringLiteral("status.first_check"))) << statusName.toStdString();
    EXPECT_TRUE(statusName.contains(QStringLiteral("Could not reach the service.")))
        << statusName.toStdString();

    auto* keep = QAccessible::queryAccessibleInterface(view.findChild<MacKeepCheckingBlock*>());
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(keep->childCount(), 0);
    EXPECT_TRUE(keep->text(QAccessible::Name).contains(QStringLiteral("keep.title")));
    EXPECT_TRUE(keep->text(QAccessible::Name).contains(QStringLiteral("keep.screen")));
    view.hide();
}

} // namespace
} // namespace qv
