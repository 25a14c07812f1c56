/*
 * Draws named symbols as vector strokes and fills at a fixed square pixel size. paintEvent centres
 * a unit square, scales it to the pixel size, picks a stroke width from the weight, and passes the
 * painter to drawSymbol. An unknown name paints nothing. The colour is the one set, or else the
 * palette's accent at paint time.
 */
#include "MacMonitor/Sources/Shell/MacGlyph.h"

#include "MacMonitor/Sources/Shell/MacAccessibility.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace qv {

namespace {

// Each symbol is drawn in a unit square (0,0)-(1,1); `pen` strokes lines, `brush` fills shapes.
void drawSymbol(QPainter& p, const QString& name, const QColor& color) {
    // Coordinates are fractions of the side, so pen widths such as 0.08 scale with the glyph.
    if (name == u"checkmark") {
        QPainterPath path;
        path.moveTo(0.15, 0.55);
        path.lineTo(0.40, 0.80);
        path.lineTo(0.88, 0.22);
        p.drawPath(path);
    } else if (name == u"arrow.up.right") {
        p.drawLine(QPointF(0.18, 0.82), QPointF(0.80, 0.20));
        QPainterPath head;
        head.moveTo(0.35, 0.20);
        head.lineTo(0.80, 0.20);
        head.lineTo(0.80, 0.65);
        p.drawPath(head);
    } else if (name == u"exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(0.5, 0.06);
        triangle.lineTo(0.96, 0.90);
        triangle.lineTo(0.04, 0.90);
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        p.save();
        QPen cut = p.pen();
        cut.setColor(Qt::white);
        p.setPen(cut);
        p.drawLine(QPointF(0.5, 0.36), QPointF(0.5, 0.62));
        p.drawPoint(QPointF(0.5, 0.76));
        p.restore();
    } else if (name == u"house") {
        QPainterPath roof;
        roof.moveTo(0.08, 0.50);
        roof.lineTo(0.50, 0.12);
        roof.lineTo(0.92, 0.50);
        p.drawPath(roof);
        QPainterPath walls;
        walls.moveTo(0.22, 0.40);
        walls.lineTo(0.22, 0.88);
        walls.lineTo(0.78, 0.88);
        walls.lineTo(0.78, 0.40);
        p.drawPath(walls);
        p.drawRect(QRectF(0.42, 0.62, 0.16, 0.26));
    } else if (name == u"iphone") {
        p.drawRoundedRect(QRectF(0.28, 0.06, 0.44, 0.88), 0.10, 0.10);
        p.drawLine(QPointF(0.43, 0.15), QPointF(0.57, 0.15));
    } else if (name == u"moon.zzz") {
        QPainterPath moon;
        moon.addEllipse(QRectF(0.06, 0.30, 0.62, 0.62));
        QPainterPath bite;
        bite.addEllipse(QRectF(0.28, 0.18, 0.56, 0.56));
        // Subtracting the offset bite circle from the moon circle leaves a crescent, which is
        // filled rather than stroked.
        p.fillPath(moon.subtracted(bite), color);
        QPainterPath z;
        z.moveTo(0.62, 0.08);
        z.lineTo(0.90, 0.08);
        z.lineTo(0.62, 0.34);
        z.lineTo(0.90, 0.34);
        p.drawPath(z);
    } else if (name == u"network") {
        p.drawEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        p.drawEllipse(QRectF(0.30, 0.08, 0.40, 0.84));
        p.drawLine(QPointF(0.08, 0.50), QPointF(0.92, 0.50));
        p.drawLine(QPointF(0.50, 0.08), QPointF(0.50, 0.92));
    } else if (name == u"power") {
        // Qt arc angles are in sixteenths of a degree. The arc starts at 120° and sweeps 300° to
        // 60°, leaving a 60° gap at the top for the vertical line.
        p.drawArc(QRectF(0.12, 0.16, 0.76, 0.76), 120 * 16, 300 * 16);
        p.drawLine(QPointF(0.50, 0.06), QPointF(0.50, 0.48));
    }
}

bool known(const QString& name) {
    // This list must name the same symbols that drawSymbol handles. A name added to one and not
    // the other would either pass isKnown yet paint nothing, or be drawable yet rejected.
    static const QStringList names{
        QStringLiteral("arrow.up.right"),
        QStringLiteral("checkmark"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("house"),
        QStringLiteral("iphone"),
        QStringLiteral("moon.zzz"),
        QStringLiteral("network"),
        QStringLiteral("power"),
    };
    return names.contains(name);
}

} // namespace

MacGlyph::MacGlyph(QString name, int pixelSize, Weight weight, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_pixelSize(pixelSize)
    , m_weight(weight) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(pixelSize, pixelSize);
    MacAccessibility::markHidden(this);
}

void MacGlyph::setColor(QColor color) {
    m_color = color;
    update();
}

QColor MacGlyph::color() const {
    // With no colour set, the accent is read from the current palette at each call, so palette
    // changes are followed.
    return m_color.value_or(MacViewStyle::accent(palette()));
}

bool MacGlyph::isKnown(const QString& name) {
    return known(name);
}

QSize MacGlyph::sizeHint() const {
    return {m_pixelSize, m_pixelSize};
}

void MacGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = m_pixelSize;
    // Centres the glyph when the widget is larger than pixelSize. For example, with width 30 and
    // side 20 the offset is 5. The scale then maps the unit square onto side pixels.
    p.translate((width() - side) / 2.0, (height() - side) / 2.0);
    p.scale(side, side);
    // Stroke width is a fraction of the side: 0.08 for regular, 0.11 for semibold, and 0.14
    // otherwise. At 20 px, regular gives a 1.6 px line.
    const qreal strokeWidth = m_weight == Weight::regular ? 0.08 : m_weight == Weight::semibold ? 0.11 : 0.14;
    const QColor ink = color();
    QPen pen(ink, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // With no brush, rectangles and ellipses are outlined only; filled shapes use fillPath with
    // the ink colour instead.
    p.setBrush(Qt::NoBrush);
    drawSymbol(p, m_name, ink);
}

} // namespace qv
