/*
 * Builds the status window's widgets once, in a column 420 pixels wide. render() then sets their
 * texts and visibility from the stored model and line, and setModel swaps both and renders again.
 * The caution, detail and message lines are hidden whenever the model has no value for them. The
 * Pause and Resume buttons each show by their own rule from the model, beside Close.
 */
#include "MacMonitor/Sources/Shell/MacStatusWindowView.h"

#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacDefaultButtonShortcut.h"
#include "MacMonitor/Sources/Shell/MacRoundedBox.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QApplication>
#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <utility>

namespace qv {

namespace {

using MacViewStyle::Wrap;

constexpr int kWidth = 420;

// Every text here wraps, so a long line grows the label's height within the fixed width.
QLabel* textLabel(const char* name, const QString& text, int pixelSize,
                  QFont::Weight weight = QFont::Normal) {
    return MacViewStyle::namedLabel(QString::fromLatin1(name), text, MacViewStyle::font(pixelSize, weight),
                                    Wrap::yes);
}

QPushButton* button(const char* name, const QString& text, const std::function<void()>& action) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setFont(MacViewStyle::font(13));
    // No button becomes default when it takes focus, so Return stays on Close whichever button has
    // focus.
    button->setAutoDefault(false);
    // The action is copied into the handler; an empty one makes the click do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [action] {
        if (action) {
            action();
        }
    });
    return button;
}

} // namespace

MacStatusWindowView::MacStatusWindowView(MacMenuModel model, QString line, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_line(std::move(line))
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("statusView"));
    // The fixed width lets wrapped labels take their height from it instead of widening the
    // window.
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
    auto* title = textLabel("place.title", MacText::text("menu.title"), 17, QFont::DemiBold);
    MacAccessibility::markHeading(title);
    headerLayout->addWidget(title, 1, Qt::AlignVCenter);
    outer->addWidget(header);

    // Starts empty; render() fills it, and hides it when the model has no caution.
    m_caution = textLabel("place.caution", {}, 13, QFont::DemiBold);
    MacViewStyle::setTextColor(m_caution, MacViewStyle::systemOrange());
    outer->addWidget(m_caution);

    m_place = textLabel("place.line", {}, 13);
    outer->addWidget(m_place);

    // The status block: the status line and its detail, read out as one.
    auto* block = new MacRoundedBox(8, MacRoundedBox::Fill::secondary, 0.1, QMargins(10, 10, 10, 10));
    block->setObjectName(QStringLiteral("place.statusBlock"));
    auto* blockLayout = block->setVerticalLayout(4);
    m_statusLine = textLabel("place.statusLine", {}, 13, QFont::DemiBold);
    blockLayout->addWidget(m_statusLine);
    m_detailLine = textLabel("place.detailLine", {}, 12);
    MacViewStyle::setSecondary(m_detailLine);
    blockLayout->addWidget(m_detailLine);
    MacAccessibility::markCombined(block);
    m_statusBlock = block;
    outer->addWidget(block);

    m_message = textLabel("place.message", {}, 12);
    MacViewStyle::setTextColor(m_message, MacViewStyle::systemRed());
    outer->addWidget(m_message);

    // Chosen once, at construction: render() never changes this note, so it reflects the tray as
    // it was when the view was built.
    auto* note = textLabel("place.menuBarNote",
                           MacText::text(MacTrayPresence::inTray() ? "status_window.menu_bar"
                                                                   : "status_window.menu_bar.no_tray"),
                           12);
    MacViewStyle::setSecondary(note);
    outer->addWidget(note);

    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("place.buttons"));
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(10);
    m_pause = button("button.pause", MacText::text("menu.pause"), m_actions.onPause);
    m_resume = button("button.resume", MacText::text("status_window.resume"), m_actions.onResume);
    auto* close = button("button.close", MacText::text("status_window.close"), m_actions.onClose);
    // Close is the only default button; together with the shortcut below, Return clicks it.
    close->setDefault(true);
    buttonsLayout->addWidget(m_pause, 0, Qt::AlignVCenter);
    buttonsLayout->addWidget(m_resume, 0, Qt::AlignVCenter);
    buttonsLayout->addStretch(1);
    buttonsLayout->addWidget(close, 0, Qt::AlignVCenter);
    outer->addWidget(buttons);

    new MacDefaultButtonShortcut(this);
    // Draws the initial model, so the view is never shown with empty placeholders.
    render();
}

void MacStatusWindowView::setModel(MacMenuModel model, QString line) {
    m_model = std::move(model);
    m_line = std::move(line);
    render();
}

bool MacStatusWindowView::showsResume(const MacMenuModel& model) {
    // Both must hold: a paused model that is not registered gets no Resume.
    return model.isRegistered && model.state.is(MacDisplayState::Kind::paused);
}

void MacStatusWindowView::render() {
    const auto caution = m_model.cautionLine();
    // An empty optional gives empty text and a hidden label, so the layout reserves no space for
    // it.
    m_caution->setText(caution.value_or(QString()));
    m_caution->setVisible(caution.has_value());

    m_place->setText(m_line);
    // The place line shows only for a registered computer, even when m_line has text.
    m_place->setVisible(m_model.isRegistered);

    // The status line is rebuilt on each render, so it uses MacStatusWords::time() as of this
    // call.
    m_statusLine->setText(MacStatusWords::line(m_model.state, MacStatusWords::time()));
    const auto detail = m_model.detailLine();
    m_detailLine->setText(detail.value_or(QString()));
    m_detailLine->setVisible(detail.has_value());

    m_message->setText(m_model.message.value_or(QString()));
    m_message->setVisible(m_model.message.has_value());

    // Pause follows the model's own rule and Resume the rule in showsResume; each may be hidden.
    m_pause->setVisible(m_model.showsPause());
    m_resume->setVisible(showsResume(m_model));
}

} // namespace qv
