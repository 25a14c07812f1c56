/*
 * Lays out the fixed-width setup window as one column: a header with icon and title, a note, one
 * section for each setup step (explain, getting a code, the code, expired, the keep-awake
 * question, done), and an error message at the bottom. Every section is built once in the
 * constructor; render then shows only the sections that match the current step and fills in the
 * texts that depend on the fields. setFields swaps in new fields and redraws, and each button
 * calls its action only if that action is set. Six-grapheme codes are shown as two groups of three
 * and spelled out grapheme by grapheme for screen readers.
 */
#include "MacMonitor/Sources/Shell/MacSetupView.h"

#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacGlyph.h"
#include "MacMonitor/Sources/Shell/MacKeepCheckingBlock.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacRoundedBox.h"
#include "MacMonitor/Sources/Shell/MacSpinner.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include <utility>

namespace qv {

namespace {

using MacViewStyle::Wrap;

// Width of the view in pixels; the constructor fixes the view to it, so only the height follows
// the content.
constexpr int kWidth = 420;

QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    return MacViewStyle::font(pixelSize, weight);
}

QLabel* textLabel(const char* name, const QString& text, int pixelSize, QFont::Weight weight = QFont::Normal,
                  Wrap wrap = Wrap::yes) {
    return MacViewStyle::namedLabel(QString::fromLatin1(name), text, uiFont(pixelSize, weight), wrap);
}

QLabel* secondaryLabel(const char* name, const QString& text, int pixelSize) {
    auto* label = textLabel(name, text, pixelSize);
    MacViewStyle::setSecondary(label);
    return label;
}

// Auto-default is turned off so that giving focus to another button does not make it the default;
// only a button created with isDefault set stays the default one.
QPushButton* button(const char* name, const QString& text, bool isDefault) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(uiFont(13));
    button->setDefault(isDefault);
    button->setAutoDefault(false);
    return button;
}

// The widget is returned; its layout is handed back through layoutOut when the caller passes one,
// because callers add children to it directly.
QWidget* column(const char* name, int spacing, QVBoxLayout** layoutOut = nullptr) {
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    if (layoutOut != nullptr) {
        *layoutOut = layout;
    }
    return widget;
}

// The graphemes of a text: what a person counts as its characters.
QStringList graphemes(const QString& text) {
    QStringList result;
    // Grapheme boundaries keep a letter and its combining marks together, so "e" followed by a
    // combining accent counts as one character and not two.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Skips empty pieces, so an empty text gives an empty list and each piece holds at least
        // one code unit.
        if (end > start) {
            result.append(text.mid(start, end - start));
        }
        start = end;
    }
    return result;
}

// The row of a spinner and a text.
QWidget* busyRow(const char* name, QLabel* text) {
    auto* row = new QWidget;
    row->setObjectName(QString::fromLatin1(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The spinner has a fixed size of 16 pixels and no stretch, while the text takes the rest of
    // the row with stretch 1.
    layout->addWidget(new MacSpinner(16), 0, Qt::AlignVCenter);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

MacSetupView::MacSetupView(Fields fields, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_fields(std::move(fields))
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("setupView"));
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 22, 22, 22);
    outer->setSpacing(14);

    // Header: the application's icon and the title.
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("place.header"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(12);
    auto* icon = MacViewStyle::appIcon(QStringLiteral("place.icon"), 48);
    headerLayout->addWidget(icon, 0, Qt::AlignVCenter);
    // Created empty; render sets the title from the current step.
    m_title = textLabel("place.title", {}, 17, QFont::DemiBold);
    MacAccessibility::markHeading(m_title);
    headerLayout->addWidget(m_title, 1, Qt::AlignVCenter);
    outer->addWidget(header);

    // The note's text and visibility are set in render, which shows it only for the three code
    // steps.
    m_note = textLabel("place.note", {}, 13, QFont::DemiBold);
    outer->addWidget(m_note);

    // Each builder appends to the outer column, so this call order is the top-to-bottom order of
    // the sections.
    buildExplain(outer);
    buildGettingCode(outer);
    buildCode(outer);
    buildExpired(outer);
    buildQuestion(outer);
    buildDone(outer);

    // The message sits at the bottom in red and is shown only when the fields carry a message.
    m_message = textLabel("place.message", {}, 12);
    MacViewStyle::setTextColor(m_message, MacViewStyle::systemRed());
    outer->addWidget(m_message);

    new MacDefaultButtonShortcut(this);
    // Before this first render every section is visible; rendering here makes the first frame show
    // only the sections for the initial step.
    render();
}

void MacSetupView::buildExplain(QVBoxLayout* outer) {
    QVBoxLayout* layout = nullptr;
    m_explain = column("section.explain", 14, &layout);
    layout->addWidget(textLabel("place.line", MacText::text("setup.line"), 13));
    layout->addWidget(textLabel("place.keepAwakeLine", MacText::text("setup.keep_awake"), 13));

    m_startAtLogin = new QCheckBox(MacText::text("setup.start_at_login"));
    m_startAtLogin->setObjectName(QStringLiteral("checkbox.startAtLogin"));
    m_startAtLogin->setFont(uiFont(13));
    // Only the person's clicks reach the action; drawing new fields does not.
    connect(m_startAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        if (m_actions.setStartAtLogin) {
            m_actions.setStartAtLogin(on);
        }
    });
    layout->addWidget(m_startAtLogin, 0, Qt::AlignLeft);

    auto* proceed = button("button.continue", MacText::text("setup.continue"), true);
    proceed->setMinimumHeight(32);
    proceed->setMinimumWidth(120);
    connect(proceed, &QPushButton::clicked, this, [this] {
        if (m_actions.onContinue) {
            m_actions.onContinue();
        }
    });
    layout->addWidget(proceed, 0, Qt::AlignLeft);

    // Learn more: a label that opens and closes the lines below it.
    m_learnMoreToggle = new QToolButton;
    m_learnMoreToggle->setObjectName(QStringLiteral("disclosure.learnMore"));
    m_learnMoreToggle->setText(MacText::text("setup.learn_more"));
    m_learnMoreToggle->setFont(uiFont(12));
    m_learnMoreToggle->setAutoRaise(true);
    m_learnMoreToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_learnMoreToggle->setArrowType(Qt::RightArrow);
    // Each click flips the open state; setLearnMore changes the arrow and the content's visibility
    // together.
    connect(m_learnMoreToggle, &QToolButton::clicked, this, [this] { setLearnMore(!m_learnMore); });
    layout->addWidget(m_learnMoreToggle, 0, Qt::AlignLeft);

    QVBoxLayout* linesLayout = nullptr;
    m_learnMoreContent = column("place.learnMoreContent", 10, &linesLayout);
    linesLayout->setContentsMargins(0, 8, 0, 0);
    // Each pair is a glyph name and a text key; the glyph name also completes the row's object
    // name, so the "house" row is named "place.learnMore.house".
    const std::pair<const char*, const char*> lines[] = {
        {"network", "setup.local_network.body"},
        {"iphone", "setup.line2"},
        {"house", "setup.line3"},
        {"moon.zzz", "setup.line4"},
        {"power", "setup.start_at_login.note"},
    };
    for (const auto& [glyph, key] : lines) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("place.learnMore.") + QString::fromLatin1(glyph));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        auto* image = new MacGlyph(QString::fromLatin1(glyph), 14);
        // A fixed width for every glyph keeps the text column aligned even when glyphs differ in
        // width.
        image->setFixedWidth(20);
        rowLayout->addWidget(image, 0, Qt::AlignTop);
        rowLayout->addWidget(MacViewStyle::label(MacText::text(key), uiFont(13), Wrap::yes), 1, Qt::AlignTop);
        MacAccessibility::markCombined(row);
        linesLayout->addWidget(row);
    }
    layout->addWidget(m_learnMoreContent);
    // Starts closed, matching the right arrow set on the toggle above.
    m_learnMoreContent->setVisible(false);

    outer->addWidget(m_explain);
}

void MacSetupView::buildGettingCode(QVBoxLayout* outer) {
    m_gettingCode =
        busyRow("section.gettingCode", textLabel("place.gettingCode", MacText::text("setup.getting_code"), 13,
                                                 QFont::Normal, Wrap::no));
    m_gettingCode->setFixedHeight(36);
    outer->addWidget(m_gettingCode);
}

void MacSetupView::buildCode(QVBoxLayout* outer) {
    QVBoxLayout* layout = nullptr;
    m_code = column("section.code", 12, &layout);
    layout->addWidget(textLabel("place.codeBody", MacText::text("setup.code.body"), 13));

    // A 10% tint of the text colour with 8 pixels of padding above and below the code and none at
    // the sides.
    auto* box = new MacRoundedBox(10, MacRoundedBox::Fill::secondary, 0.1, QMargins(0, 8, 0, 8));
    box->setObjectName(QStringLiteral("place.codeBox"));
    m_codeValue = MacViewStyle::label({}, MacViewStyle::monospacedFont(40, QFont::DemiBold), Wrap::no);
    m_codeValue->setObjectName(QStringLiteral("place.code"));
    m_codeValue->setAlignment(Qt::AlignCenter);
    // Selectable by mouse and keyboard so the code can be copied.
    m_codeValue->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setVerticalLayout(0)->addWidget(m_codeValue);
    layout->addWidget(box);

    auto* waiting =
        textLabel("place.codeWaiting", MacText::text("setup.code.waiting"), 12, QFont::Normal, Wrap::no);
    MacViewStyle::setSecondary(waiting);
    layout->addWidget(busyRow("place.codeWaitingRow", waiting));
    layout->addWidget(secondaryLabel("place.codeExpiry", MacText::text("setup.code.expiry"), 11));
    layout->addWidget(
        secondaryLabel("place.codeLocalNetwork", MacText::text("setup.code.local_network"), 11));
    outer->addWidget(m_code);
}

void MacSetupView::buildExpired(QVBoxLayout* outer) {
    // Both sit directly in the outer column.
    m_expiredLine = textLabel("place.expired", MacText::text("setup.expired"), 13);
    outer->addWidget(m_expiredLine);
    m_newCode = button("button.newCode", MacText::text("setup.new_code"), true);
    connect(m_newCode, &QPushButton::clicked, this, [this] {
        if (m_actions.onNewCode) {
            m_actions.onNewCode();
        }
    });
    outer->addWidget(m_newCode, 0, Qt::AlignLeft);
}

void MacSetupView::buildQuestion(QVBoxLayout* outer) {
    QVBoxLayout* layout = nullptr;
    m_question = column("section.keepAwakeQuestion", 12, &layout);
    m_questionBody = textLabel("place.questionBody", {}, 13);
    layout->addWidget(m_questionBody);

    auto* box = new MacRoundedBox(8, MacRoundedBox::Fill::accent, 0.1, QMargins(12, 12, 12, 12));
    box->setObjectName(QStringLiteral("place.questionBox"));
    auto* boxLayout = box->setVerticalLayout(8);
    auto* title =
        textLabel("place.questionTitle", MacText::text("keep_awake_ask.title"), 15, QFont::DemiBold);
    MacAccessibility::markHeading(title);
    boxLayout->addWidget(title);
    boxLayout->addWidget(textLabel("place.questionText", MacText::text("keep_awake_ask.body"), 13));
    auto* answers = new QHBoxLayout;
    answers->setSpacing(10);
    // The stretch pushes both buttons to the right; "yes" is the default button and "no" is not.
    answers->addStretch(1);
    auto* no = button("button.keepAwakeNo", MacText::text("keep_awake_ask.no"), false);
    auto* yes = button("button.keepAwakeYes", MacText::text("keep_awake_ask.yes"), true);
    connect(no, &QPushButton::clicked, this, [this] {
        if (m_actions.onKeepAwake) {
            m_actions.onKeepAwake(false);
        }
    });
    connect(yes, &QPushButton::clicked, this, [this] {
        if (m_actions.onKeepAwake) {
            m_actions.onKeepAwake(true);
        }
    });
    answers->addWidget(no, 0, Qt::AlignVCenter);
    answers->addWidget(yes, 0, Qt::AlignVCenter);
    boxLayout->addLayout(answers);
    layout->addWidget(box);
    outer->addWidget(m_question);
}

void MacSetupView::buildDone(QVBoxLayout* outer) {
    m_done = column("section.done", 12, &m_doneLayout);
    m_doneBody = textLabel("place.doneBody", {}, 13);
    m_doneLayout->addWidget(m_doneBody);

    // Built with the lines from the initial fields; render replaces them through setLines on every
    // redraw.
    m_keepChecking = new MacKeepCheckingBlock(m_fields.keepCheckingLines);
    m_keepChecking->setObjectName(QStringLiteral("place.keepChecking"));
    m_doneLayout->addWidget(m_keepChecking);

    m_lidLine = secondaryLabel("place.lid", MacText::text("setup.done.lid"), 12);
    m_doneLayout->addWidget(m_lidLine);

    // Where to find the application from now on: an arrow, the tray's mark and a line; without a
    // tray only the line, which says how to bring the panel back.
    const bool inTray = MacTrayPresence::inTray();
    auto* hint = new MacRoundedBox(8, MacRoundedBox::Fill::accent, 0.1, QMargins(10, 10, 10, 10));
    hint->setObjectName(QStringLiteral("place.menuHint"));
    auto* hintLayout = hint->setHorizontalLayout(10);
    if (inTray) {
        hintLayout->addWidget(new MacGlyph(QStringLiteral("arrow.up.right"), 22, MacGlyph::Weight::semibold),
                              0, Qt::AlignVCenter);
        auto* markBox = new MacRoundedBox(5, MacRoundedBox::Fill::secondary, 0.15, QMargins(4, 4, 4, 4));
        markBox->setObjectName(QStringLiteral("place.menuBarMark"));
        auto* mark = new QLabel;
        mark->setFixedSize(16, 16);
        // The tray's own mark, as the tray shows it.
        mark->setPixmap(MacMenuBarIcon::trayMark(MacMenuBarIcon::mark).pixmap(16, 16));
        markBox->setVerticalLayout(0)->addWidget(mark);
        MacAccessibility::markHidden(markBox);
        hintLayout->addWidget(markBox, 0, Qt::AlignVCenter);
    }
    // The text key follows inTray: with a tray it points at the mark, without one it says how to
    // bring the panel back.
    hintLayout->addWidget(textLabel("place.menuHintText",
                                    MacText::text(inTray ? "setup.done.menu" : "setup.done.menu.no_tray"), 13,
                                    QFont::DemiBold),
                          1, Qt::AlignVCenter);
    m_doneLayout->addWidget(hint);

    auto* close = button("button.close", MacText::text("setup.done.close"), true);
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_actions.onDone) {
            m_actions.onDone();
        }
    });
    m_doneLayout->addWidget(close, 0, Qt::AlignLeft);
    outer->addWidget(m_done);
}

void MacSetupView::setFields(Fields fields) {
    m_fields = std::move(fields);
    render();
}

// Arrow and content visibility are updated together with the flag, so the three always agree.
void MacSetupView::setLearnMore(bool open) {
    m_learnMore = open;
    m_learnMoreToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    m_learnMoreContent->setVisible(open);
}

// Each section's visibility is derived from the step alone, plus askKeepAwake for the done step,
// so any earlier visibility is always overwritten. For example, with step done and askKeepAwake
// true, only the header, the question and possibly the message show; with askKeepAwake false the
// done section shows instead.
void MacSetupView::render() {
    using Kind = MacSetupStep::Kind;
    const Kind step = m_fields.step.kind();
    // The three code steps count as one phase: the note shows only in this phase, and titleKey
    // gives them a shared title.
    const bool aboutCode = step == Kind::code || step == Kind::gettingCode || step == Kind::expired;
    // At the done step the keep-awake question takes the place of the done section until it is
    // answered.
    const bool asking = step == Kind::done && m_fields.askKeepAwake;

    m_title->setText(MacText::text(titleKey(step)));

    m_note->setText(m_fields.note.value_or(QString()));
    m_note->setVisible(m_fields.note.has_value() && aboutCode);

    m_explain->setVisible(step == Kind::explain);
    {
        // Signals are blocked only while the checkbox state is copied from the fields, and the
        // blocker lifts at the end of this scope.
        const QSignalBlocker quiet(m_startAtLogin);
        m_startAtLogin->setChecked(m_fields.startAtLogin);
    }

    m_gettingCode->setVisible(step == Kind::gettingCode);

    const QString code = m_fields.step.code();
    m_codeValue->setText(displayCode(code));
    // The spoken name spells the code grapheme by grapheme, so "ABC123" is read as "A B C 1 2 3"
    // inside the text for "setup.code.spoken".
    m_codeValue->setAccessibleName(MacText::format("setup.code.spoken", {spelledCode(code)}));
    m_code->setVisible(step == Kind::code);

    m_expiredLine->setVisible(step == Kind::expired);
    m_newCode->setVisible(step == Kind::expired);

    // The question and the done section share this body, which names the step's place.
    const QString body = MacText::format("setup.done.body", {m_fields.step.place()});
    m_questionBody->setText(body);
    m_question->setVisible(asking);

    m_doneBody->setText(body);
    m_keepChecking->setLines(m_fields.keepCheckingLines);
    // With fewer than three keep-checking lines the lid line is hidden.
    m_lidLine->setVisible(m_fields.keepCheckingLines.size() >= 3);
    m_done->setVisible(step == Kind::done && !asking);

    m_message->setText(m_fields.message.value_or(QString()));
    // Visibility follows presence, not content, so a message holding an empty string still shows
    // its label.
    m_message->setVisible(m_fields.message.has_value());
}

// The three code steps share one title key; the return after the switch covers any value outside
// the listed kinds.
const char* MacSetupView::titleKey(MacSetupStep::Kind step) {
    switch (step) {
    case MacSetupStep::Kind::explain:
        return "setup.title";
    case MacSetupStep::Kind::done:
        return "setup.done.title";
    case MacSetupStep::Kind::code:
    case MacSetupStep::Kind::gettingCode:
    case MacSetupStep::Kind::expired:
        return "setup.code.title";
    }
    return "setup.title";
}

// Only a code of exactly six graphemes is split: "ABC123" becomes "ABC 123". Any other count, such
// as five or seven, is returned as it is.
QString MacSetupView::displayCode(const QString& code) {
    const QStringList characters = graphemes(code);
    if (characters.size() != 6) {
        return code;
    }
    // mid(3) takes everything after the third grapheme, which for six graphemes is the last three.
    return characters.mid(0, 3).join(QString()) + u' ' + characters.mid(3).join(QString());
}

// Joins the graphemes with single spaces, so an empty code gives an empty string.
QString MacSetupView::spelledCode(const QString& code) {
    return graphemes(code).join(u' ');
}

} // namespace qv
