/*
 * Paints a tinted, rounded background behind a container widget and gives the box a column or row
 * layout whose margins are the stored inset. The colour is worked out again on each paint from the
 * current palette and the stored opacity, so a palette change shows at the next repaint with no
 * extra bookkeeping. The radius and inset are fixed at construction.
 */
#include "MacMonitor/Sources/Shell/MacRoundedBox.h"

#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace qv {

MacRoundedBox::MacRoundedBox(qreal radius, Fill fill, qreal opacity, QMargins inset, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_fill(fill)
    , m_opacity(opacity)
    , m_inset(inset) {
}

// Each fill picks a base colour and applies the same stored opacity, so an opacity of 0.1 gives a
// faint wash of the accent, the text colour or orange.
QColor MacRoundedBox::fillColor() const {
    switch (m_fill) {
    case Fill::accent:
        return MacViewStyle::withOpacity(MacViewStyle::accent(palette()), m_opacity);
    case Fill::secondary:
        return MacViewStyle::withOpacity(palette().color(QPalette::Active, QPalette::WindowText), m_opacity);
    case Fill::orange:
        return MacViewStyle::withOpacity(MacViewStyle::systemOrange(), m_opacity);
    }
    return {};
}

void MacRoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The path covers the whole widget rect, not the inset area, and uses the same radius on both
    // axes, so each corner is a circular arc.
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, fillColor());
}

QVBoxLayout* MacRoundedBox::setVerticalLayout(int spacing) {
    // Each call creates a new layout on the box itself; a widget takes only one layout, so only
    // one of the two setters is meant to be called, and only once.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(m_inset);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* MacRoundedBox::setHorizontalLayout(int spacing) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_inset);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace qv
