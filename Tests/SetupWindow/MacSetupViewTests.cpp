/*
 * Tests MacSetupView on its own, with no controller. Each test builds it from a Fields value and a
 * set of Actions, then finds child widgets by object name. Calls records every action the view
 * fires, so a test can check that building or setFields fires nothing and that each click fires
 * exactly once. kStepCases lists, for each step and question flag, the expected title key, the
 * only visible section and the default button. Two tests walk through it. ArgumentTexts replaces
 * translations for keys that take arguments.
 */
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacSetupView.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "Tests/Support/Gui/ViewProbe.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Kind = MacSetupStep::Kind;

// Texts for the keys that take arguments, installed for one test: each reads as its key with the
// markers in brackets, so a test sees which argument went where.
class ArgumentTexts : public QTranslator {
public:
    // The translator is installed in the constructor and removed in the destructor, so it applies
    // only while the object lives; tests keep it as a local declared before any view.
    explicit ArgumentTexts(QHash<QString, QString> texts)
        : m_texts(std::move(texts)) {
        QCoreApplication::installTranslator(this);
    }
    ~ArgumentTexts() override { QCoreApplication::removeTranslator(this); }
    // It loads no file, so it overrides isEmpty to report that it has texts.
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* key, const char*, int) const override {
        // Keys not in the map give an empty string, so Qt falls back to the source text; that is
        // why other labels in these tests read as their own keys.
        return m_texts.value(QString::fromUtf8(key));
    }

private:
    QHash<QString, QString> m_texts;
};
using Fields = MacSetupView::Fields;

// Expected strings such as "setup.done.body(Cabin)" depend on this name.
const QString kPlace = QStringLiteral("Cabin");

// Builds one sample step per kind, with a fixed code and a default Date for the code step.
MacSetupStep stepOf(Kind kind) {
    switch (kind) {
    case Kind::code:
        return MacSetupStep::code(QStringLiteral("K7Q2ZP"), Date{});
    case Kind::done:
        return MacSetupStep::done(kPlace);
    case Kind::explain:
        return MacSetupStep::explain();
    case Kind::gettingCode:
        return MacSetupStep::gettingCode();
    case Kind::expired:
        return MacSetupStep::expired();
    }
    // Reached only for a value outside the enumerators, since the switch has no default.
    return MacSetupStep::explain();
}

// These are keys, not texts: the done test expects them joined in the block's accessible name, and
// the lid line only with the three-line list.
const QStringList kLinesWithoutLid{QStringLiteral("keep.power"), QStringLiteral("keep.screen")};
const QStringList kLinesWithLid{QStringLiteral("keep.power"), QStringLiteral("keep.lid"),
                                QStringLiteral("keep.screen")};

// Records what the view asks of its owner.
struct Calls {
    int continues = 0;
    int newCodes = 0;
    int dones = 0;
    std::vector<bool> keepAwakeAnswers;
    std::vector<bool> startAtLoginValues;

    // The lambdas capture this, so Calls must outlive the view holding them; each test declares
    // Calls before its view, so it is destroyed after it.
    MacSetupView::Actions actions() {
        return {
            .onContinue = [this] { ++continues; },
            .onNewCode = [this] { ++newCodes; },
            .onDone = [this] { ++dones; },
            .onKeepAwake = [this](bool yes) { keepAwakeAnswers.push_back(yes); },
            .setStartAtLogin = [this](bool on) { startAtLoginValues.push_back(on); },
        };
    }
    // A total of 0 means the view fired no action of any kind.
    int total() const {
        return continues + newCodes + dones + int(keepAwakeAnswers.size()) + int(startAtLoginValues.size());
    }
};

QString defaultButtonOf(const QWidget& view) {
    // With no current default the result is an empty name, which matches an empty defaultButton
    // entry in kStepCases.
    const auto* button = MacDefaultButtonShortcut::currentDefault(&view);
    return button ? button->objectName() : QString();
}

struct StepCase {
    Kind kind;
    bool askKeepAwake;
    const char* title;
    const char* section;
    const char* defaultButton; // empty: Return does nothing
};

// Expired's own section is place.expired, and its newCode button is checked separately; the last
// two rows set askKeepAwake on steps other than done.
const StepCase kStepCases[] = {
    {Kind::explain, false, "setup.title", "section.explain", "button.continue"},
    {Kind::gettingCode, false, "setup.code.title", "section.gettingCode", ""},
    {Kind::code, false, "setup.code.title", "section.code", ""},
    {Kind::expired, false, "setup.code.title", "place.expired", "button.newCode"},
    {Kind::done, false, "setup.done.title", "section.done", "button.close"},
    {Kind::done, true, "setup.done.title", "section.keepAwakeQuestion", "button.keepAwakeYes"},
    // The question belongs to the done step only.
    {Kind::explain, true, "setup.title", "section.explain", "button.continue"},
    {Kind::code, true, "setup.code.title", "section.code", ""},
};

// Every section any step can show; for each case exactly one of these must be visible.
const char* const kSections[] = {"section.explain", "section.gettingCode", "section.code",
                                 "place.expired",   "section.done",        "section.keepAwakeQuestion"};

TEST(MacSetupView, EachStepShowsItsTitleItsOwnContentAndItsDefaultButton) {
    for (const auto& c : kStepCases) {
        // Each of the 8 rows runs with and without a note and a message, giving 32 views.
        for (const bool withNote : {false, true}) {
            for (const bool withMessage : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.section << " ask=" << c.askKeepAwake
                                                << " note=" << withNote << " message=" << withMessage);
                Calls calls;
                Fields fields{.step = stepOf(c.kind),
                              .keepCheckingLines = kLinesWithoutLid,
                              .askKeepAwake = c.askKeepAwake};
                if (withNote) {
                    fields.note = QStringLiteral("This computer was removed.");
                }
                if (withMessage) {
                    fields.message = QStringLiteral("No internet connection.");
                }
                MacSetupView view(fields, calls.actions());

                EXPECT_EQ(test::place<QLabel>(view, "place.title")->text(), QString::fromLatin1(c.title));
                for (const char* section : kSections) {
                    EXPECT_EQ(test::isShown(view, section), qstrcmp(section, c.section) == 0) << section;
                }
                EXPECT_EQ(test::isShown(view, "button.newCode"), c.kind == Kind::expired);
                EXPECT_EQ(defaultButtonOf(view), QString::fromLatin1(c.defaultButton));

                // A note shows only on the three code steps, even when set on explain or done,
                // while a message shows on every step.
                const bool aboutCode =
                    c.kind == Kind::code || c.kind == Kind::gettingCode || c.kind == Kind::expired;
                EXPECT_EQ(test::isShown(view, "place.note"), withNote && aboutCode);
                EXPECT_EQ(test::isShown(view, "place.message"), withMessage);
                if (withMessage) {
                    EXPECT_EQ(test::place<QLabel>(view, "place.message")->text(), *fields.message);
                }
                // Building the view must not fire any action.
                EXPECT_EQ(calls.total(), 0);
            }
        }
    }
}

TEST(MacSetupView, ReturnClicksTheDefaultButtonOfTheStepShown) {
    for (const auto& c : kStepCases) {
        SCOPED_TRACE(c.section);
        Calls calls;
        // The view is a child of window, so the key press goes through the window and the window
        // deletes the view; Q_UNUSED only silences the unused variable.
        QWidget window;
        auto* view = new MacSetupView({.step = stepOf(c.kind), .askKeepAwake = c.askKeepAwake},
                                      calls.actions(), &window);
        Q_UNUSED(view);
        ASSERT_TRUE(test::pressKeyIn(window, Qt::Key_Return));
        const QString pressed = QString::fromLatin1(c.defaultButton);
        // For gettingCode and code the default entry is empty, so a press must leave every count
        // at 0.
        EXPECT_EQ(calls.continues, pressed == u"button.continue" ? 1 : 0);
        EXPECT_EQ(calls.newCodes, pressed == u"button.newCode" ? 1 : 0);
        EXPECT_EQ(calls.dones, pressed == u"button.close" ? 1 : 0);
        EXPECT_EQ(calls.keepAwakeAnswers,
                  pressed == u"button.keepAwakeYes" ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_TRUE(calls.startAtLoginValues.empty());
    }
}

TEST(MacSetupView, ButtonsCallTheirActionsOncePerClick) {
    Calls calls;
    MacSetupView view({.step = MacSetupStep::explain()}, calls.actions());
    test::place<QPushButton>(view, "button.continue")->click();
    test::place<QPushButton>(view, "button.continue")->click();
    EXPECT_EQ(calls.continues, 2);

    // The same view is reused across steps; each step's buttons are looked up again after
    // setFields.
    view.setFields({.step = MacSetupStep::expired()});
    test::place<QPushButton>(view, "button.newCode")->click();
    EXPECT_EQ(calls.newCodes, 1);

    view.setFields({.step = MacSetupStep::done(kPlace), .askKeepAwake = true});
    test::place<QPushButton>(view, "button.keepAwakeNo")->click();
    test::place<QPushButton>(view, "button.keepAwakeYes")->click();
    // No, then Yes, is recorded in click order as false, then true.
    EXPECT_EQ(calls.keepAwakeAnswers, (std::vector<bool>{false, true}));

    view.setFields({.step = MacSetupStep::done(kPlace)});
    test::place<QPushButton>(view, "button.close")->click();
    EXPECT_EQ(calls.dones, 1);
    // Continues is still 2, so clicking close fired only onDone.
    EXPECT_EQ(calls.continues, 2);
}

TEST(MacSetupView, StartAtLoginFollowsTheFieldAndReportsOnlyThePersonsClicks) {
    Calls calls;
    MacSetupView view({.step = MacSetupStep::explain(), .startAtLogin = true}, calls.actions());
    auto* box = test::place<QCheckBox>(view, "checkbox.startAtLogin");
    EXPECT_TRUE(box->isChecked());
    view.setFields({.step = MacSetupStep::explain(), .startAtLogin = false});
    EXPECT_FALSE(box->isChecked());
    // Changing the box through setFields reports nothing; only clicks reach setStartAtLogin.
    EXPECT_TRUE(calls.startAtLoginValues.empty());

    // The box is unchecked here, so the first click reports true and the second false.
    box->click();
    EXPECT_EQ(calls.startAtLoginValues, std::vector<bool>{true});
    box->click();
    EXPECT_EQ(calls.startAtLoginValues, (std::vector<bool>{true, false}));
}

TEST(MacSetupView, CodeShowsInTwoGroupsOfThreeAndIsSpelledOut) {
    // Only the spoken key gets a text, with %1 marking where the spelled code lands.
    const ArgumentTexts texts(
        {{QStringLiteral("setup.code.spoken"), QStringLiteral("setup.code.spoken(%1)")}});
    struct Case {
        QString code;
        QString shown;
        QString spelled;
    };
    const Case cases[] = {
        {QStringLiteral("K7Q2ZP"), QStringLiteral("K7Q 2ZP"), QStringLiteral("K 7 Q 2 Z P")},
        {QStringLiteral("ABCDE"), QStringLiteral("ABCDE"), QStringLiteral("A B C D E")},
        {QStringLiteral("ABCDEFG"), QStringLiteral("ABCDEFG"), QStringLiteral("A B C D E F G")},
        {QString(), QString(), QString()},
        // A letter with a combining accent counts as one character.
        {QStringLiteral("e\u0301BC123"), QStringLiteral("e\u0301BC 123"),
         QStringLiteral("e\u0301 B C 1 2 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        EXPECT_EQ(MacSetupView::displayCode(c.code), c.shown);
        EXPECT_EQ(MacSetupView::spelledCode(c.code), c.spelled);

        MacSetupView view({.step = MacSetupStep::code(c.code, Date{})}, {});
        auto* code = test::place<QLabel>(view, "place.code");
        EXPECT_EQ(code->text(), c.shown);
        // The code can be selected with the mouse, and its accessible name is the spoken text with
        // the spelled code in place of %1.
        EXPECT_TRUE(code->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_EQ(test::accessibleOf(code)->text(QAccessible::Name),
                  QStringLiteral("setup.code.spoken(%1)").arg(c.spelled));
    }
}

TEST(MacSetupView, DoneNamesThePlaceAndShowsTheLidLineOnlyWithThreeLines) {
    const ArgumentTexts texts({{QStringLiteral("setup.done.body"), QStringLiteral("setup.done.body(%1)")}});
    // Runs once with the two-line list and once with the three-line list.
    for (const auto& lines : {kLinesWithoutLid, kLinesWithLid}) {
        MacSetupView view({.step = MacSetupStep::done(kPlace), .keepCheckingLines = lines}, {});
        EXPECT_EQ(test::place<QLabel>(view, "place.doneBody")->text(),
                  QStringLiteral("setup.done.body(Cabin)"));
        EXPECT_EQ(test::isShown(view, "place.lid"), lines.size() >= 3);
        const QString block =
            test::accessibleOf(test::place(view, "place.keepChecking"))->text(QAccessible::Name);
        // The block reads as one name: for example "keep.title, keep.power, keep.screen" for the
        // two-line list.
        EXPECT_EQ(block, QStringLiteral("keep.title, ") + lines.join(QStringLiteral(", ")));
    }

    // The question says the same first line, then replaces the rest, close button included.
    MacSetupView asking(
        {.step = MacSetupStep::done(kPlace), .keepCheckingLines = kLinesWithLid, .askKeepAwake = true}, {});
    EXPECT_EQ(test::place<QLabel>(asking, "place.questionBody")->text(),
              QStringLiteral("setup.done.body(Cabin)"));
    EXPECT_FALSE(test::isShown(asking, "button.close"));
    EXPECT_FALSE(test::isShown(asking, "place.keepChecking"));
}

TEST(MacSetupView, DoneSaysWhereToFindTheApplicationWithOrWithoutATray) {
    for (const bool inTray : {true, false}) {
        // The tray flag is global and read when the view is built, so it is set before each view.
        MacTrayPresence::setInTray(inTray);
        MacSetupView view({.step = MacSetupStep::done(kPlace), .keepCheckingLines = kLinesWithLid}, {});
        EXPECT_EQ(test::place<QLabel>(view, "place.menuHintText")->text(),
                  inTray ? QStringLiteral("setup.done.menu") : QStringLiteral("setup.done.menu.no_tray"));
        // The arrow and the mark point at a tray; without one they are left out.
        EXPECT_EQ(test::place(view, "place.menuBarMark") != nullptr, inTray);
    }
    // Restored after the loop, so that later tests run with a tray; an EXPECT failure does not
    // return early, so this always runs.
    MacTrayPresence::setInTray(true);
}

TEST(MacSetupView, LearnMoreStartsClosedAndStaysAsThePersonLeftIt) {
    MacSetupView view({.step = MacSetupStep::explain()}, {});
    // learnMore() reports the disclosure state, which is closed for a new view.
    EXPECT_FALSE(view.learnMore());
    EXPECT_FALSE(test::isShown(view, "place.learnMoreContent"));
    test::place<QToolButton>(view, "disclosure.learnMore")->click();
    EXPECT_TRUE(view.learnMore());
    EXPECT_TRUE(test::isShown(view, "place.learnMoreContent"));

    // Passing through another step and back, with a message added, leaves the disclosure open:
    // setFields does not reset it.
    view.setFields({.step = MacSetupStep::gettingCode()});
    view.setFields({.step = MacSetupStep::explain(), .message = QStringLiteral("Try again.")});
    EXPECT_TRUE(test::isShown(view, "place.learnMoreContent"));

    // Each line is read out as one element, its image left out.
    auto* row = test::place(view, "place.learnMore.house");
    ASSERT_NE(row, nullptr);
    auto* rowInterface = test::accessibleOf(row);
    EXPECT_EQ(rowInterface->childCount(), 0);
    // The row has no accessible children, and its name is only its text key.
    EXPECT_EQ(rowInterface->text(QAccessible::Name), QStringLiteral("setup.line3"));
}

TEST(MacSetupView, TitleIsAHeadingAndTheIconIsLeftOut) {
    MacSetupView view({.step = MacSetupStep::explain()}, {});
    EXPECT_EQ(test::accessibleOf(test::place(view, "place.title"))->role(), QAccessible::Heading);
    // The title is exposed with the Heading role, and the icon's interface is marked invisible.
    EXPECT_TRUE(test::accessibleOf(test::place(view, "place.icon"))->state().invisible);
}

TEST(MacSetupView, HeightFollowsTheStepShownAndTheMessage) {
    MacSetupView view({.step = MacSetupStep::explain()}, {});
    // The view keeps a fixed width of 420, so every height is measured with heightForWidth at that
    // width.
    EXPECT_EQ(view.width(), 420);
    const int explainHeight = view.heightForWidth(420);
    view.setFields({.step = MacSetupStep::gettingCode()});
    const int gettingCodeHeight = view.heightForWidth(420);
    view.setFields({.step = MacSetupStep::done(kPlace), .keepCheckingLines = kLinesWithLid});
    const int doneHeight = view.heightForWidth(420);
    // gettingCode must be shorter than both explain and done.
    EXPECT_LT(gettingCodeHeight, explainHeight);
    EXPECT_LT(gettingCodeHeight, doneHeight);

    // A long message wraps onto more lines and makes the content taller.
    view.setFields(
        {.step = MacSetupStep::gettingCode(), .message = QStringLiteral("Something went wrong. ")});
    const int shortMessage = view.heightForWidth(420);
    view.setFields({.step = MacSetupStep::gettingCode(),
                    .message = QStringLiteral("Something went wrong. ").repeated(20)});
    EXPECT_GT(view.heightForWidth(420), shortMessage + 40);
}

} // namespace
} // namespace qv
