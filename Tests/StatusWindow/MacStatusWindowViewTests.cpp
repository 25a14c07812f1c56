/*
 * Checks the status window view against menu models. It covers which labels and buttons show for
 * each display state and registration, the texts taken from the model and the translation table,
 * where the battery caution sits in the layout, the red message, the button actions and the Return
 * key, the width and height with a long message, and the accessibility roles. Widgets are found by
 * object name through the test helpers. Calls counts each action the view invokes, and modelOf
 * builds a model from the two inputs that most cases vary.
 */
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacStatusWindowView.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "Tests/Support/ArgumentTextTable.h"
#include "Tests/Support/Gui/ViewProbe.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = MacDisplayState::Kind;

const QString kPlace = QStringLiteral("Cabin");
const QString kLine = QStringLiteral("At Cabin");

// Counters for the view's three actions. actions() captures this, so a Calls must outlive any view
// it was handed to.
struct Calls {
    int pauses = 0;
    int resumes = 0;
    int closes = 0;

    MacStatusWindowView::Actions actions() {
        return {
            .onPause = [this] { ++pauses; },
            .onResume = [this] { ++resumes; },
            .onClose = [this] { ++closes; },
        };
    }
};

MacMenuModel modelOf(MacDisplayState state, bool registered) {
    MacMenuModel model;
    model.state = std::move(state);
    model.isRegistered = registered;
    return model;
}

// Each case names a state, whether the computer is registered, and whether the place line, Pause
// and Resume should show. No case sets onBattery or a message, so the caution and message labels
// stay hidden throughout, while Close and the menu-bar note show every time.
TEST(MacStatusWindowView, PlaceLineAndButtonsFollowRegistrationAndState) {
    struct Case {
        const char* name;
        MacDisplayState state;
        bool registered;
        bool placeLine;
        bool pause;
        bool resume;
    };
    const Case cases[] = {
        {"unpaired", MacDisplayState::notSetUp(), false, false, false, false},
        {"removed", MacDisplayState::removed(), false, false, false, false},
        {"paused, registered", MacDisplayState::paused(), true, true, false, true},
        // Paused but no longer registered: nothing to resume.
        {"paused, unregistered", MacDisplayState::paused(), false, false, false, false},
        {"checking", MacDisplayState::firstCheck(kPlace), true, true, true, false},
        {"away", MacDisplayState::away(kPlace), true, true, true, false},
        {"waiting for network", MacDisplayState::waitingForNetwork(), true, true, true, false},
        {"service paused", MacDisplayState::unavailable(), true, true, false, false},
        {"setting up", MacDisplayState::settingUp(), true, true, false, false},
    };
    for (const auto& c : cases) {
        // Adds the case name to every failure reported in this iteration.
        SCOPED_TRACE(c.name);
        Calls calls;
        // A fresh Calls and view per case, so no count or widget state carries over between cases.
        MacStatusWindowView view(modelOf(c.state, c.registered), kLine, calls.actions());
        EXPECT_EQ(test::isShown(view, "place.line"), c.placeLine);
        if (c.placeLine) {
            EXPECT_EQ(test::place<QLabel>(view, "place.line")->text(), kLine);
        }
        EXPECT_EQ(test::isShown(view, "button.pause"), c.pause);
        EXPECT_EQ(test::isShown(view, "button.resume"), c.resume);
        EXPECT_TRUE(test::isShown(view, "button.close"));
        EXPECT_TRUE(test::isShown(view, "place.menuBarNote"));
        EXPECT_FALSE(test::isShown(view, "place.caution"));
        EXPECT_FALSE(test::isShown(view, "place.message"));
    }
}

TEST(MacStatusWindowView, TheNoteSaysWhereTheApplicationLivesWithOrWithoutATray) {
    for (const bool inTray : {true, false}) {
        MacTrayPresence::setInTray(inTray);
        MacStatusWindowView view(modelOf(MacDisplayState::paused(), true), kLine, {});
        // No translation table is installed in this test, so the expected text is the bare key for
        // each tray setting.
        EXPECT_EQ(test::place<QLabel>(view, "place.menuBarNote")->text(),
                  inTray ? QStringLiteral("status_window.menu_bar")
                         : QStringLiteral("status_window.menu_bar.no_tray"));
    }
    // The tray setting is made through a static call and not through the view, so it is put back
    // to true before the test ends.
    MacTrayPresence::setInTray(true);
}

TEST(MacStatusWindowView, StatusLineAndDetailComeFromTheModel) {
    // Each listed key reads back as itself with one "%1" marker, so after formatting the place
    // lands inside the parentheses: status.away with Cabin becomes "status.away(Cabin)".
    const test::ArgumentTextTable table({{QStringLiteral("status.first_check"), 1},
                                         {QStringLiteral("status.away"), 1},
                                         {QStringLiteral("status.away.hint"), 1}});
    MacStatusWindowView view(modelOf(MacDisplayState::firstCheck(kPlace), true), kLine, {});
    EXPECT_EQ(test::place<QLabel>(view, "place.statusLine")->text(),
              QStringLiteral("status.first_check(Cabin)"));
    // The first check has no detail line; the away state below adds its hint.
    EXPECT_FALSE(test::isShown(view, "place.detailLine"));

    // The same view is reused, so setModel must refresh the labels and their visibility in place.
    view.setModel(modelOf(MacDisplayState::away(kPlace), true), kLine);
    EXPECT_EQ(test::place<QLabel>(view, "place.statusLine")->text(), QStringLiteral("status.away(Cabin)"));
    EXPECT_TRUE(test::isShown(view, "place.detailLine"));
    EXPECT_EQ(test::place<QLabel>(view, "place.detailLine")->text(),
              QStringLiteral("status.away.hint(Cabin)"));
    // The block is read out as one element, status line first.
    EXPECT_EQ(test::accessibleOf(test::place(view, "place.statusBlock"))->text(QAccessible::Name),
              QStringLiteral("status.away(Cabin), status.away.hint(Cabin)"));
}

TEST(MacStatusWindowView, MessageShowsAsTheDetailAndAgainInRed) {
    auto model = modelOf(MacDisplayState::firstCheck(kPlace), true);
    model.message = QStringLiteral("No internet connection.");
    MacStatusWindowView view(model, kLine, {});
    // The message takes the detail line's place and also appears in its own label.
    EXPECT_EQ(test::place<QLabel>(view, "place.detailLine")->text(), *model.message);
    auto* message = test::place<QLabel>(view, "place.message");
    EXPECT_TRUE(test::isShown(view, "place.message"));
    EXPECT_EQ(message->text(), *model.message);
    EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor(255, 59, 48));
}

TEST(MacStatusWindowView, BatteryCautionStandsBetweenTheHeaderAndThePlaceLine) {
    auto model = modelOf(MacDisplayState::firstCheck(kPlace), true);
    model.onBattery = true;
    MacStatusWindowView view(model, kLine, {});
    ASSERT_TRUE(test::isShown(view, "place.caution"));
    auto* caution = test::place<QLabel>(view, "place.caution");
    EXPECT_EQ(caution->text(), QStringLiteral("menu.battery"));
    // indexOf on the top-level box layout gives each widget's position, so comparing the indexes
    // checks the order header, caution, place line.
    auto* layout = qobject_cast<QBoxLayout*>(view.layout());
    const int header = layout->indexOf(test::place(view, "place.header"));
    const int cautionIndex = layout->indexOf(caution);
    const int place = layout->indexOf(test::place(view, "place.line"));
    EXPECT_LT(header, cautionIndex);
    EXPECT_LT(cautionIndex, place);

    // Paused: no caution.
    model.state = MacDisplayState::paused();
    // onBattery is still true here, so the caution hides because of the paused state and not
    // because of the battery flag.
    view.setModel(model, kLine);
    EXPECT_FALSE(test::isShown(view, "place.caution"));
}

TEST(MacStatusWindowView, ButtonsCallTheirActionsAndReturnCloses) {
    Calls calls;
    QWidget window;
    // The view has a parent window so that pressKeyIn can send Return to the window; the window
    // owns the view and deletes it.
    auto* view = new MacStatusWindowView(modelOf(MacDisplayState::firstCheck(kPlace), true), kLine,
                                         calls.actions(), &window);
    // Close is the default button, which is why the Return press below calls onClose.
    EXPECT_EQ(MacDefaultButtonShortcut::currentDefault(view)->objectName(), QStringLiteral("button.close"));
    test::place<QPushButton>(*view, "button.pause")->click();
    test::place<QPushButton>(*view, "button.pause")->click();
    EXPECT_EQ(calls.pauses, 2);

    view->setModel(modelOf(MacDisplayState::paused(), true), kLine);
    test::place<QPushButton>(*view, "button.resume")->click();
    EXPECT_EQ(calls.resumes, 1);

    EXPECT_EQ(calls.closes, 0);
    // Return adds one close and leaves pauses and resumes unchanged, so the key reached only the
    // default button.
    ASSERT_TRUE(test::pressKeyIn(window, Qt::Key_Return));
    EXPECT_EQ(calls.closes, 1);
    EXPECT_EQ(calls.pauses, 2);
    EXPECT_EQ(calls.resumes, 1);
}

TEST(MacStatusWindowView, KeepsItsWidthAndGrowsWithALongMessage) {
    auto model = modelOf(MacDisplayState::firstCheck(kPlace), true);
    MacStatusWindowView view(model, kLine, {});
    EXPECT_EQ(view.width(), 420);
    // The height is measured at the fixed width before and after. The message is 12 repeats of a
    // 34-character sentence (408 characters) and must add more than 80 pixels while the width
    // stays at 420.
    const int plain = view.heightForWidth(420);
    model.message = QStringLiteral("The service could not be reached. ").repeated(12);
    view.setModel(model, kLine);
    EXPECT_EQ(view.width(), 420);
    EXPECT_GT(view.heightForWidth(420), plain + 80);
}

TEST(MacStatusWindowView, TitleIsAHeadingAndTheIconIsLeftOut) {
    MacStatusWindowView view(modelOf(MacDisplayState::notSetUp(), false), kLine, {});
    auto* title = test::accessibleOf(test::place(view, "place.title"));
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("menu.title"));
    // The icon is marked invisible to accessibility, so it is left out of what is read aloud.
    EXPECT_TRUE(test::accessibleOf(test::place(view, "place.icon"))->state().invisible);
}

} // namespace
} // namespace qv
