/*
 * Draws a busy indicator of eight strokes around the centre. While it is shown, a timer moves the
 * darkest stroke one place every 100 ms, so a full turn takes 800 ms. Hiding it stops the timer,
 * so nothing repaints unseen.
 */
#include "MacMonitor/Sources/Shell/MacSpinner.h"

#include "MacMonitor/Sources/Shell/MacViewStyle.h"

#include <QPainter>

#include <cmath>

namespace qv {

namespace {
constexpr int kStrokes = 8;
constexpr int kStepMilliseconds = 100;
} // namespace

MacSpinner::MacSpinner(int pixelSize, QWidget* parent)
    : QWidget(parent)
    , m_pixelSize(pixelSize) {
    setFixedSize(pixelSize, pixelSize);
    m_timer.setInterval(kStepMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wraps 7 back to 0, so the step always names one of the eight strokes.
        m_step = (m_step + 1) % kStrokes;
        update();
    });
}

QSize MacSpinner::sizeHint() const {
    return {m_pixelSize, m_pixelSize};
}

void MacSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_pixelSize / 2.0;
    const QColor ink = palette().color(QPalette::Active, QPalette::WindowText);
    for (int i = 0; i < kStrokes; ++i) {
        // The newest stroke is darkest; older ones fade.
        const int age = (m_step - i + kStrokes) % kStrokes;
        // With step 3, stroke 3 has age 0 and full opacity, and stroke 4 has age 7 and opacity 1 -
        // 0.8*7/8 = 0.3.
        QPen pen(MacViewStyle::withOpacity(ink, 1.0 - 0.8 * age / kStrokes), m_pixelSize / 8.0, Qt::SolidLine,
                 Qt::RoundCap);
        p.setPen(pen);
        // Stroke 0 points up and the rest follow clockwise, since y grows downward, so the darkest
        // stroke walks clockwise.
        const qreal angle = 2 * M_PI * i / kStrokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        p.drawLine(direction * radius * 0.45, direction * radius * 0.85);
    }
}

void MacSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void MacSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace qv
