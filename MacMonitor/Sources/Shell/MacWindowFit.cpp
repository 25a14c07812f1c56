/*
 * Wraps one content widget in a margin-free, unconstrained layout and watches both the holder and
 * the content for layout requests and shows. Every such event goes to measureLater, which queues a
 * single measureNow; that call settles the content's layout, measures it, and calls the handler
 * only when the size differs from the last report.
 */
#include "MacMonitor/Sources/Shell/MacWindowFit.h"

#include <QEvent>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

MacWindowFit::MacWindowFit(QWidget* content, SizeHandler onSize, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_onSize(std::move(onSize)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The holder never sizes its window itself: only the reports do, through the window's fit.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(m_content, 0, Qt::AlignCenter);
    m_content->installEventFilter(this);
    measureLater();
}

QSizeF MacWindowFit::measure(const QWidget* content) {
    const QSize hint = content->sizeHint();
    // A content of fixed width (minimum and maximum both 320, say) is measured at 320; otherwise
    // the hint's width is used, with a negative hint counted as 0.
    const int width = content->minimumWidth() == content->maximumWidth() ? content->maximumWidth()
                                                                         : std::max(hint.width(), 0);
    // Without height-for-width, or when it answers -1, the hint's height is used; the result is
    // then clamped to the content's minimum and maximum height.
    int height = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
    if (height < 0) {
        height = hint.height();
    }
    height = std::clamp(height, content->minimumHeight(), content->maximumHeight());
    return QSizeF(width, std::max(height, 0));
}

bool MacWindowFit::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        measureLater();
    }
    return handled;
}

bool MacWindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_content && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
        // The content's own layout settles when it handles this event, so measure after it.
        measureLater();
    }
    return QWidget::eventFilter(watched, event);
}

void MacWindowFit::measureLater() {
    if (m_measurePending) {
        return;
    }
    // The flag is cleared only in measureNow, so requests that arrive before the queued call runs
    // add no further measurement.
    m_measurePending = true;
    QMetaObject::invokeMethod(this, &MacWindowFit::measureNow, Qt::QueuedConnection);
}

void MacWindowFit::measureNow() {
    m_measurePending = false;
    if (QLayout* layout = m_content->layout()) {
        // Activating the layout first makes the size hint include pending changes instead of the
        // previous layout.
        layout->activate();
    }
    const QSizeF size = measure(m_content);
    if (size == m_reported) {
        return;
    }
    m_reported = size;
    if (m_onSize) {
        m_onSize(size);
    }
}

} // namespace qv
