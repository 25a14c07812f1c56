/*
 * Builds the panel's widgets once, in a fixed order, and then shows, hides and fills them from the
 * current MacMenuModel on each render. Rows and checkboxes join m_focusOrder as they are built.
 * The arrow keys walk that list, skipping hidden or disabled entries and wrapping at both ends,
 * and Return on a listed checkbox clicks it. Command rows emit commandChosen before they run their
 * action, and checkboxes never emit it. Showing and hiding the view emit opened and closed, and
 * the keep-awake box reads and writes through the optional getter and setter given at
 * construction.
 */
#include "MacMonitor/Sources/Shell/MacMenuView.h"

#include "MacMonitor/Sources/Display/MacKeepCheckingWords.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacGlyph.h"
#include "MacMonitor/Sources/Shell/MacKeepCheckingBlock.h"
#include "MacMonitor/Sources/Shell/MacMenuRow.h"
#include "MacMonitor/Sources/Shell/MacRoundedBox.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace qv {

namespace {

using MacViewStyle::Wrap;

// A place that holds `content` with the given insets around it.
QWidget* inset(const char* name, QWidget* content, QMargins margins, QWidget* parent) {
    // The place is parented at once; addWidget moves the content into it.
    auto* place = new QWidget(parent);
    place->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(content);
    return place;
}

QWidget* divider(const char* name, QWidget* parent) {
    // The rule has no parent until inset adds it to a layout.
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return inset(name, rule, QMargins(0, 4, 0, 4), parent);
}

// A note under a checkbox: small, secondary, indented.
QLabel* note(const char* name, const QString& text) {
    auto* label =
        MacViewStyle::namedLabel(QString::fromLatin1(name), text, MacViewStyle::font(11), Wrap::yes);
    MacViewStyle::setSecondary(label);
    // The 32-pixel left margin indents the note well past the checkboxes' 12-pixel inset.
    label->setContentsMargins(32, 0, 12, 4);
    return label;
}

// Calls `action` unless it is missing.
template <typename Action, typename... Args>
void call(const Action& action, Args&&... args) {
    if (action) {
        action(std::forward<Args>(args)...);
    }
}

} // namespace

MacMenuView::MacMenuView(MacMenuModel model, MacMenuActions actions,
                         std::optional<MacMenuKeepAwake> keepAwake, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_actions(std::move(actions))
    , m_keepAwake(std::move(keepAwake)) {
    setObjectName(QStringLiteral("menu"));
    // A fixed width gives the wrapping labels a known width to measure their heights against in
    // sizeHint.
    setFixedWidth(panelWidth);
    // build must come before render, which writes into the widgets build makes.
    build();
    render();
}

MacMenuView::~MacMenuView() = default;

void MacMenuView::setModel(MacMenuModel model) {
    // Every part is rendered again, not only what changed.
    m_model = std::move(model);
    render();
}

QSize MacMenuView::sizeHint() const {
    // With no height-for-width layout the base hint's height is used; otherwise the wrapped text
    // is measured at the panel's width.
    if (layout() == nullptr || !layout()->hasHeightForWidth()) {
        return {panelWidth, QWidget::sizeHint().height()};
    }
    return {panelWidth, layout()->totalHeightForWidth(panelWidth)};
}

QSize MacMenuView::minimumSizeHint() const {
    // The minimum equals the hint, so layouts never squeeze the panel below the height its wrapped
    // text needs.
    return sizeHint();
}

void MacMenuView::refreshKeepAwake() {
    if (m_keepAwake && m_keepAwakeToggle != nullptr) {
        // Signals are blocked so that setting the box from the getter does not fire toggled and
        // call the setter back.
        const QSignalBlocker blocker(m_keepAwakeToggle);
        // A missing getter shows the box unchecked.
        m_keepAwakeToggle->setChecked(m_keepAwake->get && m_keepAwake->get());
    }
}

void MacMenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Q_EMIT opened();
}

void MacMenuView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT closed();
}

void MacMenuView::focusFirstRow() {
    const auto rows = focusableRows();
    if (!rows.isEmpty()) {
        rows.front()->setFocus(Qt::PopupFocusReason);
    }
}

QList<QWidget*> MacMenuView::focusableRows() const {
    QList<QWidget*> rows;
    for (QWidget* widget : m_focusOrder) {
        // isVisibleTo(this) judges against the view itself, so entries count even while the
        // panel's window is hidden.
        if (widget->isVisibleTo(this) && widget->isEnabled()) {
            rows.append(widget);
        }
    }
    return rows;
}

void MacMenuView::moveFocus(int step) {
    const auto rows = focusableRows();
    if (rows.isEmpty()) {
        return;
    }
    // With the focus outside the list, indexOf gives -1.
    const qsizetype at = rows.indexOf(focusWidget());
    qsizetype next = 0;
    if (at < 0) {
        // From outside the list, Down starts at the first entry and Up at the last.
        next = step > 0 ? 0 : rows.size() - 1;
    } else {
        // Adding the count keeps the sum from going negative: with 5 entries, Up from index 0
        // gives (0 - 1 + 5) % 5 = 4, the last one.
        next = (at + step + rows.size()) % rows.size();
    }
    rows.at(next)->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void MacMenuView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Down:
        moveFocus(1);
        event->accept();
        return;
    case Qt::Key_Up:
        moveFocus(-1);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The checkboxes leave Return to their parent; it switches them, as in a menu.
        if (auto* box = qobject_cast<QCheckBox*>(focusWidget());
            box != nullptr && m_focusOrder.contains(box)) {
            // Only checkboxes in the focus list are clicked here; with any other focus widget,
            // Return goes on to the base handler.
            box->click();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void MacMenuView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);

    // 1. The caution box.
    auto* cautionBox = new MacRoundedBox(8, MacRoundedBox::Fill::orange, 0.18, QMargins(10, 10, 10, 10));
    auto* cautionRow = cautionBox->setHorizontalLayout(8);
    auto* warning = new MacGlyph(QStringLiteral("exclamationmark.triangle.fill"), 14);
    warning->setColor(MacViewStyle::systemOrange());
    cautionRow->addWidget(warning, 0, Qt::AlignTop);
    m_cautionText = MacViewStyle::label({}, MacViewStyle::font(13, QFont::DemiBold), Wrap::yes);
    m_cautionText->setObjectName(QStringLiteral("caution.text"));
    cautionRow->addWidget(m_cautionText, 1, Qt::AlignTop);
    MacAccessibility::markCombined(cautionBox);
    // The caution box sits in an inset place, and it is that place which render shows or hides.
    m_caution = inset("caution", cautionBox, QMargins(8, 0, 8, 4), this);
    column->addWidget(m_caution);

    // 2. The status block.
    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("status"));
    auto* statusLines = new QVBoxLayout(m_status);
    statusLines->setContentsMargins(12, 8, 12, 8);
    statusLines->setSpacing(4);
    auto* title =
        MacViewStyle::label(MacText::text("menu.title"), MacViewStyle::font(13, QFont::DemiBold), Wrap::no);
    title->setObjectName(QStringLiteral("status.title"));
    statusLines->addWidget(title);
    m_statusLine = MacViewStyle::label({}, MacViewStyle::font(13), Wrap::yes);
    m_statusLine->setObjectName(QStringLiteral("status.line"));
    statusLines->addWidget(m_statusLine);
    m_detail = MacViewStyle::label({}, MacViewStyle::font(12), Wrap::yes);
    m_detail->setObjectName(QStringLiteral("status.detail"));
    MacViewStyle::setSecondary(m_detail);
    statusLines->addWidget(m_detail);
    MacAccessibility::markCombined(m_status);
    column->addWidget(m_status);

    // 3. The sleep line.
    m_sleep = MacViewStyle::label({}, MacViewStyle::font(13, QFont::DemiBold), Wrap::yes);
    m_sleep->setObjectName(QStringLiteral("sleep"));
    m_sleep->setContentsMargins(12, 0, 12, 8);
    column->addWidget(m_sleep);

    // 4. What keeps the checks running.
    m_keepChecking = new MacKeepCheckingBlock;
    m_keepChecking->setObjectName(QStringLiteral("keepChecking.block"));
    column->addWidget(inset("keepChecking", m_keepChecking, QMargins(8, 0, 8, 4), this));

    // 5. The update line and its row.
    m_update = new QWidget(this);
    m_update->setObjectName(QStringLiteral("update"));
    auto* updateLines = new QVBoxLayout(m_update);
    updateLines->setContentsMargins(0, 0, 0, 0);
    updateLines->setSpacing(0);
    m_updateLine = MacViewStyle::label({}, MacViewStyle::font(12), Wrap::yes);
    m_updateLine->setObjectName(QStringLiteral("update.line"));
    MacViewStyle::setSecondary(m_updateLine);
    m_updateLine->setContentsMargins(12, 0, 12, 2);
    updateLines->addWidget(m_updateLine);
    // The URL is read from the model at click time, so a later render that changes it needs no new
    // wiring, and without one the click does nothing.
    auto* updateRow = new MacMenuRow(MacText::text("update.button"), [this] {
        if (const auto url = m_model.updateURL()) {
            Q_EMIT commandChosen();
            call(m_actions.openUpdate, *url);
        }
    });
    // The update row comes first in the focus order, though render hides it unless there is both
    // an update line and a URL.
    m_focusOrder.append(updateRow);
    updateRow->setObjectName(QStringLiteral("row.update"));
    updateLines->addWidget(updateRow);
    column->addWidget(m_update);

    // 6.
    column->addWidget(divider("divider.top", this));

    // 7 to 10. The rows of the person's commands.
    // A command row: the panel may close before the command runs, as a tray menu does.
    const auto row = [&](const char* name, const QString& title, std::function<void()> action) {
        // Captures column by reference, so it can be used only while build runs; each row joins
        // the column and the focus order in the order of the calls.
        auto* made = new MacMenuRow(
            title,
            [this, action = std::move(action)] {
                // commandChosen goes first, so a listener can close the panel before the command's
                // own work begins.
                Q_EMIT commandChosen();
                action();
            },
            this);
        made->setObjectName(QString::fromLatin1(name));
        column->addWidget(made);
        m_focusOrder.append(made);
        return made;
    };
    m_setUp = row("row.setUp", MacText::text("menu.set_up"), [this] { call(m_actions.setUp); });
    // The still-home row starts without a title; render gives it one, with the place, whenever it
    // shows the row.
    m_stillHome = row("row.stillHome", {}, [this] { call(m_actions.stillHome); });
    m_pause = row("row.pause", MacText::text("menu.pause"), [this] { call(m_actions.pause); });
    m_resume = row("row.resume", MacText::text("menu.resume"), [this] { call(m_actions.resume); });

    // 11, 12. Start at login: the box shows the model's value and never flips by itself; a click
    // asks for the change, and the box follows once the new state is published.
    m_loginItem = new QCheckBox(MacText::text("menu.login_item"));
    // Every 13-point font in the panel comes from the same MacViewStyle helper, so rows and
    // checkboxes match.
    m_loginItem->setObjectName(QStringLiteral("toggle.loginItem"));
    m_loginItem->setFont(MacViewStyle::font(13));
    // clicked fires only on the person's click, not on setChecked, so render's updates never reach
    // the action.
    connect(m_loginItem, &QCheckBox::clicked, this, [this](bool on) {
        call(m_actions.setLoginItem, on);
        const QSignalBlocker blocker(m_loginItem);
        // Set back to the model's value at once, so the box changes only when a model carrying the
        // new state is rendered.
        m_loginItem->setChecked(m_model.loginItemOn);
    });
    column->addWidget(inset("loginItem", m_loginItem, QMargins(12, 4, 12, 4), this));
    m_focusOrder.append(m_loginItem);
    m_loginItemNote = note("note.loginItem", MacText::text("menu.login_item.approval"));
    column->addWidget(m_loginItemNote);

    // 13. Keep awake while plugged in.
    m_keepAwakeGroup = new QWidget(this);
    m_keepAwakeGroup->setObjectName(QStringLiteral("keepAwake"));
    auto* keepAwakeLines = new QVBoxLayout(m_keepAwakeGroup);
    keepAwakeLines->setContentsMargins(0, 0, 0, 0);
    keepAwakeLines->setSpacing(0);
    m_keepAwakeToggle = new QCheckBox(MacText::text("menu.keep_awake"));
    m_keepAwakeToggle->setObjectName(QStringLiteral("toggle.keepAwake"));
    m_keepAwakeToggle->setFont(MacViewStyle::font(13));
    // toggled, unlike clicked, also fires on setChecked, which is why refreshKeepAwake blocks the
    // box's signals.
    connect(m_keepAwakeToggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_keepAwake && m_keepAwake->set) {
            m_keepAwake->set(on);
        }
    });
    // The keep-awake box follows the login box in the focus order, ahead of the remove and quit
    // rows.
    m_focusOrder.append(m_keepAwakeToggle);
    keepAwakeLines->addWidget(inset("keepAwake.toggle", m_keepAwakeToggle, QMargins(12, 4, 12, 4), this));
    keepAwakeLines->addWidget(note("note.keepAwake", MacText::text("menu.keep_awake.note")));
    column->addWidget(m_keepAwakeGroup);

    // 14 to 16.
    m_remove = row("row.remove", MacText::text("menu.remove"), [this] { call(m_actions.remove); });
    // The bottom divider separates remove from quit.
    column->addWidget(divider("divider.bottom", this));
    // The quit row is held only by the layout and the focus list; render never hides it.
    row("row.quit", MacText::text("menu.quit"), [this] { call(m_actions.quit); });
}

void MacMenuView::render() {
    using Kind = MacDisplayState::Kind;
    const auto& state = m_model.state;

    const auto caution = m_model.cautionLine();
    // An absent line clears the text and hides its place, so a later show never starts with old
    // words.
    m_cautionText->setText(caution.value_or(QString()));
    m_caution->setVisible(caution.has_value());

    m_statusLine->setText(MacStatusWords::line(state, MacStatusWords::time()));
    const auto detail = m_model.detailLine();
    m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());

    const auto sleep = m_model.sleepLine();
    m_sleep->setText(sleep.value_or(QString()));
    m_sleep->setVisible(sleep.has_value());

    // The keep-checking lines depend only on whether the machine has a lid.
    m_keepChecking->setLines(MacKeepCheckingWords::lines(m_model.hasLid));

    const auto updateLine = m_model.updateLine();
    m_updateLine->setText(updateLine.value_or(QString()));
    // An update line without a URL stays hidden.
    m_update->setVisible(updateLine.has_value() && m_model.updateURL().has_value());

    // Set up shows for the not-set-up and removed states, whether or not the model is registered.
    m_setUp->setVisible(state.is(Kind::notSetUp) || state.is(Kind::removed));
    const bool stillHome = state.is(Kind::away) && m_model.isRegistered;
    // place() is dereferenced only when stillHome holds, which requires the away state.
    m_stillHome->setText(stillHome ? MacText::format("menu.still_home", {*state.place()}) : QString());
    m_stillHome->setVisible(stillHome);
    m_pause->setVisible(m_model.showsPause());
    // Resume needs both a registered install and the paused state.
    m_resume->setVisible(m_model.isRegistered && state.is(Kind::paused));

    {
        const QSignalBlocker blocker(m_loginItem);
        m_loginItem->setChecked(m_model.loginItemOn);
    }
    // The approval note shows only while the model says the login item needs approval.
    m_loginItemNote->setVisible(m_model.loginItemNeedsApproval);

    // The keep-awake group needs both a getter and setter pair and a registered install.
    m_keepAwakeGroup->setVisible(m_keepAwake.has_value() && m_model.isRegistered);
    // Runs on every render, so the box also catches up with a hold that changed elsewhere.
    refreshKeepAwake();

    // Remove stays hidden while setting up or removing, even for a registered install.
    m_remove->setVisible(m_model.isRegistered && !state.is(Kind::settingUp) && !state.is(Kind::removing));
}

} // namespace qv
