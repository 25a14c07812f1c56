/*
 * Builds a fixed-size top-level window whose zero-margin vertical layout holds at most one content
 * widget. The window emits willClose before it accepts any close.
 */
#include "MacMonitor/Sources/Shell/MacAppWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace qv {

MacAppWindow::MacAppWindow(QSize contentSize, const QString& title)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFixedSize(contentSize);
}

void MacAppWindow::setContent(QWidget* content) {
    if (m_content) {
        layout()->removeWidget(m_content);
        // deleteLater keeps the old content alive until control returns to the event loop. Passing
        // null only clears the content.
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
    }
}

void MacAppWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the close is accepted, so listeners run while the window is still open.
    Q_EMIT willClose();
    event->accept();
}

} // namespace qv
