/*
 * Picks one of three marks from the display state, draws it with QPainter at five pixel sizes, and
 * keeps a tray icon in step with the menu model. `show` works out the tooltip and the mark name
 * from the model each time. It hands either one to the QSystemTrayIcon only when it differs from
 * the cached value. Until `putInTray` makes that icon, the icon and tooltip are only cached, and
 * they are handed over when it is made. Each tray size is drawn twice: once wide in the outline
 * colour, then in the ink colour on top.
 */
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"

#include "MacMonitor/Sources/Display/MacMenuModel.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"
#include "MacMonitor/Sources/Display/MacText.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>
#include <optional>
#include <utility>

namespace qv {

const QString MacMenuBarIcon::mark = QStringLiteral("MenuBarMark");
const QString MacMenuBarIcon::markAlert = QStringLiteral("MenuBarMarkAlert");
const QString MacMenuBarIcon::markPaused = QStringLiteral("MenuBarMarkPaused");

namespace {

// Every mark is a ring with a sign inside, drawn on a square of side `size`: a pulse line for the
// plain mark, an exclamation mark for the alert, two bars for paused. With an `outline`, every
// stroke is first drawn wider in that colour, so the mark stands out on any background.
QPixmap drawnMark(const QString& name, const QColor& ink, const std::optional<QColor>& outline, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The stroke grows with the size but never falls below 1.5 pixels: at 16 pixels s/10 gives
    // 1.6, and at 48 it gives 4.8.
    const qreal stroke = std::max(1.5, s / 10.0);
    // Without an outline the rim is zero, so the ring sits as close to the edge as the ink stroke
    // allows; with one, 48 pixels give a rim of 48/18, about 2.67.
    const qreal rim = outline ? std::max(0.8, s / 18.0) : 0.0;
    // The inset keeps the widest stroke inside the square. At 22 pixels with an outline: stroke
    // 2.2, rim about 1.22, so the inset is 1.1 + 1.22 + 0.66, about 2.98.
    const qreal inset = stroke / 2 + rim + s * 0.03;

    // Draws the whole mark once. `extra` widens every pen by that much on each side and grows the
    // dot's radius, so the outline pass shows as a band around the ink pass.
    const auto paint = [&](const QColor& color, qreal extra) {
        painter.setPen(QPen(color, stroke + 2 * extra, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(inset, inset, s - 2 * inset, s - 2 * inset));
        if (name == MacMenuBarIcon::markAlert) {
            painter.drawLine(QPointF(s / 2, s * 0.27), QPointF(s / 2, s * 0.54));
            // The dot is filled, not stroked, so the pen is cleared and the brush takes the
            // colour; the next pass sets the pen and clears the brush again at its start.
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(s / 2, s * 0.71), stroke * 0.7 + extra, stroke * 0.7 + extra);
        } else if (name == MacMenuBarIcon::markPaused) {
            painter.drawLine(QPointF(s * 0.39, s * 0.32), QPointF(s * 0.39, s * 0.68));
            painter.drawLine(QPointF(s * 0.61, s * 0.32), QPointF(s * 0.61, s * 0.68));
        } else {
            // The pulse runs left to right through six points at fixed fractions of the side, so
            // it scales with the pixmap.
            QPainterPath pulse;
            pulse.moveTo(s * 0.24, s * 0.52);
            pulse.lineTo(s * 0.37, s * 0.52);
            pulse.lineTo(s * 0.46, s * 0.32);
            pulse.lineTo(s * 0.56, s * 0.70);
            pulse.lineTo(s * 0.63, s * 0.52);
            pulse.lineTo(s * 0.76, s * 0.52);
            painter.drawPath(pulse);
        }
    };
    // The outline goes first, so the ink pass covers its middle and only the rim band stays
    // visible.
    if (outline) {
        paint(*outline, rim);
    }
    paint(ink, 0);
    return pixmap;
}

} // namespace

// The first check that matches wins. A paused state with caution set gives the alert mark, not the
// paused one.
QString MacMenuBarIcon::imageName(const MacDisplayState& state, bool caution) {
    using Kind = MacDisplayState::Kind;
    if (caution) {
        return markAlert;
    }
    if (state.is(Kind::away) || state.is(Kind::paused) || state.is(Kind::unavailable)) {
        return markPaused;
    }
    if (state.is(Kind::notSetUp) || state.is(Kind::removed) || state.is(Kind::tokenUnreadable)) {
        return markAlert;
    }
    // `reading()` is reached only after the checked test, since && stops at a false left side.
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
    // One pixmap per size lets QIcon pick the closest one for whatever size the tray asks for.
    for (const int size : {16, 22, 24, 32, 48}) {
        icon.addPixmap(drawnMark(name, color, std::nullopt, size));
    }
    return icon;
}

QIcon MacMenuBarIcon::trayMark(const QString& name) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48}) {
        icon.addPixmap(drawnMark(name, trayInk(), trayOutline(), size));
    }
    return icon;
}

QColor MacMenuBarIcon::trayInk() {
    return {250, 250, 250};
}

QColor MacMenuBarIcon::trayOutline() {
    return {20, 20, 20, 230};
}

MacMenuBarIcon::MacMenuBarIcon(QObject* parent)
    : QObject(parent)
    , m_toolTip(MacText::text("menu.title")) {
}

MacMenuBarIcon::~MacMenuBarIcon() = default;

QString MacMenuBarIcon::toolTip(const MacMenuModel& model) {
    return MacText::text("menu.title") + u'\n' + MacStatusWords::line(model.state, MacStatusWords::time());
}

void MacMenuBarIcon::show(const MacMenuModel& model) {
    // The tray host is told of every new tooltip, so it is set only when its text changes.
    if (QString text = toolTip(model); text != m_toolTip) {
        m_toolTip = std::move(text);
        if (m_trayIcon != nullptr) {
            m_trayIcon->setToolTip(m_toolTip);
        }
    }
    const QString name = imageName(model);
    // m_imageName starts empty, so the first `show` always draws a mark; later calls stop here
    // while the mark stays the same.
    if (name == m_imageName) {
        return;
    }
    // Each new icon is sent to the tray host again, so it is set only when the mark changes.
    m_imageName = name;
    // The icon is cached even while there is no tray icon, so `putInTray` can hand it over when it
    // makes one.
    m_icon = trayMark(name);
    if (m_trayIcon != nullptr) {
        m_trayIcon->setIcon(m_icon);
    }
}

void MacMenuBarIcon::putInTray() {
    // A second call does nothing, so at most one QSystemTrayIcon is ever made.
    if (m_trayIcon != nullptr) {
        return;
    }
    // Parented to this object, so Qt deletes it along with the mark.
    m_trayIcon = new QSystemTrayIcon(m_icon, this);
    m_trayIcon->setToolTip(m_toolTip);
    // The tray icon's clicks are passed on, signal to signal, as this object's own `activated`.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &MacMenuBarIcon::activated);
    m_trayIcon->show();
}

} // namespace qv
