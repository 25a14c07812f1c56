#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"

#include "MacMonitor/Sources/Display/MacMenuModel.h"
#include "MacMonitor/Sources/Display/MacText.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace qv {

const QString MacMenuBarIcon::mark = QStringLiteral("MenuBarMark");
const QString MacMenuBarIcon::markAlert = QStringLiteral("MenuBarMarkAlert");
const QString MacMenuBarIcon::markPaused = QStringLiteral("MenuBarMarkPaused");

namespace {

// Every mark is a ring with a sign inside, drawn on a square of side `size`: a pulse line for the
// plain mark, an exclamation mark for the alert, two bars for paused.
QPixmap drawnMark(const QString& name, const QColor& color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal stroke = std::max(1.5, s / 10.0);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = stroke / 2 + s * 0.04;
    painter.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));

    if (name == MacMenuBarIcon::markAlert) {
        painter.drawLine(QPointF(s / 2, s * 0.27), QPointF(s / 2, s * 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(s / 2, s * 0.72), stroke * 0.65, stroke * 0.65);
    } else if (name == MacMenuBarIcon::markPaused) {
        painter.drawLine(QPointF(s * 0.40, s * 0.32), QPointF(s * 0.40, s * 0.68));
        painter.drawLine(QPointF(s * 0.60, s * 0.32), QPointF(s * 0.60, s * 0.68));
    } else {
        QPainterPath pulse;
        pulse.moveTo(s * 0.22, s * 0.52);
        pulse.lineTo(s * 0.38, s * 0.52);
        pulse.lineTo(s * 0.46, s * 0.32);
        pulse.lineTo(s * 0.56, s * 0.70);
        pulse.lineTo(s * 0.63, s * 0.52);
        pulse.lineTo(s * 0.78, s * 0.52);
        painter.drawPath(pulse);
    }
    return pixmap;
}

} // namespace

QString MacMenuBarIcon::imageName(const MacDisplayState& state, bool caution) {
    using Kind = MacDisplayState::Kind;
    if (caution) {
        return markAlert;
    }
    if (state.is(Kind::away) || state.is(Kind::paused) || state.is(Kind::unavailable)) {
        return markPaused;
    }
    if (state.is(Kind::notSetUp) || state.is(Kind::removed)) {
        return markAlert;
    }
    if (state.is(Kind::checked) && state.reading()->serverState() == ConnectionSlotState::down) {
        return markAlert;
    }
    return mark;
}

QString MacMenuBarIcon::imageName(const MacMenuModel& model) {
    return imageName(model.state, model.cautionLine().has_value());
}

QIcon MacMenuBarIcon::drawMark(const QString& name, const QColor& color) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        icon.addPixmap(drawnMark(name, color, size));
    }
    return icon;
}

QColor MacMenuBarIcon::markColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

MacMenuBarIcon::MacMenuBarIcon(QObject* parent)
    : QObject(parent)
    , m_trayIcon(new QSystemTrayIcon(this)) {
    m_trayIcon->setToolTip(MacText::text("menu.title"));
}

MacMenuBarIcon::~MacMenuBarIcon() = default;

void MacMenuBarIcon::show(const MacMenuModel& model) {
    const QString name = imageName(model);
    if (name == m_imageName) {
        return;
    }
    // Each new icon is sent to the tray host again, so it is set only when the mark changes.
    m_imageName = name;
    m_trayIcon->setIcon(drawMark(name, markColor()));
}

} // namespace qv
