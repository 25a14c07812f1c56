/*
 * Draws a full-width menu row by hand on a QAbstractButton base, which supplies the clicked
 * signal, Space handling and focus. Hover is tracked in m_hovering and focus comes from Qt. Either
 * one makes paintEvent fill a rounded accent highlight and turn the title white. Every change to
 * either calls update so the row repaints. Clicks, Return, Enter and Space all end in the stored
 * action.
 */
#include "MacMonitor/Sources/Shell/MacMenuRow.h"

#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace qv {

namespace {

// The title's inset within the row, and the highlight's inset from the row's sides.
constexpr int horizontalInset = 12;
// The highlight is inset only from the sides and fills the row's full height.
constexpr int verticalInset = 4;
constexpr int highlightInset = 5;
constexpr qreal highlightRadius = 4;

} // namespace

MacMenuRow::MacMenuRow(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_action(std::move(action)) {
    setText(title);
    setFont(MacViewStyle::font(13));
    setCursor(Qt::ArrowCursor);
    // StrongFocus lets a row take focus by Tab or by click, which the panel's arrow keys and
    // focusFirstRow rely on.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // A missing action leaves the row clickable but without effect.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) {
            m_action();
        }
    });
}

bool MacMenuRow::isHighlighted() const {
    return m_hovering || hasFocus();
}

QColor MacMenuRow::titleColor() const {
    return isHighlighted() ? QColor(Qt::white) : palette().color(QPalette::Active, QPalette::WindowText);
}

QSize MacMenuRow::sizeHint() const {
    const QFontMetrics metrics(font());
    // The hint fits the title plus the insets: a title 100 pixels wide gives a hint 124 wide, and
    // the height is the font's line height plus 8.
    return {metrics.horizontalAdvance(text()) + 2 * horizontalInset, metrics.height() + 2 * verticalInset};
}

QSize MacMenuRow::minimumSizeHint() const {
    // The row may shrink to just its insets; paintEvent then elides the title to the width left.
    return {2 * horizontalInset, sizeHint().height()};
}

void MacMenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isHighlighted()) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()).adjusted(highlightInset, 0, -highlightInset, 0),
                                 highlightRadius, highlightRadius);
        painter.fillPath(highlight, MacViewStyle::accent(palette()));
    }
    painter.setPen(titleColor());
    painter.setFont(font());
    const QRect titleArea = rect().adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    // A title wider than the area is cut with an ellipsis on the right, never wrapped.
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, titleArea.width()));
}

void MacMenuRow::enterEvent(QEnterEvent* event) {
    setHovering(true);
    // Taking focus on entry moves it off whichever row had it, and that row's focusOut repaint
    // drops its highlight.
    setFocus(Qt::MouseFocusReason);
    QAbstractButton::enterEvent(event);
}

void MacMenuRow::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void MacMenuRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // The highlight depends on hasFocus, so a repaint is asked for on every focus change.
    update();
}

void MacMenuRow::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    update();
}

void MacMenuRow::keyPressEvent(QKeyEvent* event) {
    // Return and Enter are handled here; every other key, Space included, goes to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void MacMenuRow::setHovering(bool hovering) {
    // Repaints only when the hover state really changes.
    if (m_hovering != hovering) {
        m_hovering = hovering;
        update();
    }
}

} // namespace qv
