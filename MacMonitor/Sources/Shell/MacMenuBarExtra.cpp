#include "MacMonitor/Sources/Shell/MacMenuBarExtra.h"

#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacMenuContainer.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace qv {

namespace {

// A click on the icon while the popup is open first closes the popup (a click outside it), then
// reaches the icon: a trigger this soon after the popup closed only closes it.
constexpr qint64 reopenGuardMs = 250;

MacMenuBarExtra::Host hostOfThisDesktop() {
    return QSystemTrayIcon::isSystemTrayAvailable() ? MacMenuBarExtra::Host::tray
                                                    : MacMenuBarExtra::Host::window;
}

} // namespace

MacMenuBarExtra::MacMenuBarExtra(MacMenuBinding binding, QObject* parent)
    : MacMenuBarExtra(std::move(binding), hostOfThisDesktop(), parent) {
}

MacMenuBarExtra::MacMenuBarExtra(MacMenuBinding binding, Host host, QObject* parent)
    : QObject(parent)
    , m_binding(std::move(binding))
    , m_host(host)
    , m_icon(new MacMenuBarIcon(this)) {
    auto* window =
        new QWidget(nullptr, host == Host::tray ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window);
    window->setObjectName(QStringLiteral("menuWindow"));
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->setWindowTitle(MacText::text("menu.title"));
    m_container = new MacMenuContainer(m_binding, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_container);
    window->installEventFilter(this);
    m_window = window;
    MacTrayPresence::setInTray(host == Host::tray);
    connect(&m_container->view(), &MacMenuView::commandChosen, window, &QWidget::hide);

    connect(&m_icon->trayIcon(), &QSystemTrayIcon::activated, this, &MacMenuBarExtra::activated);
    if (m_binding.subscribeToChanges) {
        m_changes = m_binding.subscribeToChanges([this] { scheduleIconRefresh(); });
    }
    refreshIcon();
}

MacMenuBarExtra::~MacMenuBarExtra() {
    m_changes.cancel();
    delete m_window.data();
}

void MacMenuBarExtra::start() {
    if (m_host == Host::tray) {
        m_icon->trayIcon().show();
    } else {
        showPanel();
    }
}

void MacMenuBarExtra::showPanel() {
    if (m_window == nullptr) {
        return;
    }
    if (m_host == Host::tray) {
        m_window->adjustSize();
        const auto* screen = QGuiApplication::screenAt(QCursor::pos());
        if (screen == nullptr) {
            screen = QGuiApplication::primaryScreen();
        }
        const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
        m_window->move(
            popupPosition(m_window->sizeHint(), m_icon->trayIcon().geometry(), QCursor::pos(), available));
        m_window->show();
    } else {
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
        m_window->show();
        m_window->raise();
    }
    m_window->activateWindow();
    m_container->view().focusFirstRow();
}

void MacMenuBarExtra::reopened() {
    if (m_host == Host::window) {
        showPanel();
    }
}

QPoint MacMenuBarExtra::popupPosition(QSize size, QRect iconGeometry, QPoint cursor, QRect available) {
    QPoint position;
    if (iconGeometry.isValid() && !iconGeometry.isEmpty()) {
        position = QPoint(iconGeometry.x(), iconGeometry.y() + iconGeometry.height());
        // An icon in the lower half of the screen (a bottom panel) opens the popup above itself.
        if (available.isValid() && iconGeometry.center().y() > available.center().y()) {
            position.setY(iconGeometry.y() - size.height());
        }
    } else {
        position = cursor;
    }
    if (available.isValid()) {
        const int right = available.x() + available.width() - size.width();
        const int bottom = available.y() + available.height() - size.height();
        position.setX(std::max(available.x(), std::min(position.x(), right)));
        position.setY(std::max(available.y(), std::min(position.y(), bottom)));
    }
    return position;
}

bool MacMenuBarExtra::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Hide) {
        m_sinceHidden.start();
    }
    if (watched == m_window && m_host == Host::tray && event->type() == QEvent::WindowDeactivate) {
        m_window->hide();
    }
    return QObject::eventFilter(watched, event);
}

void MacMenuBarExtra::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) {
        return;
    }
    if (m_window != nullptr && m_window->isVisible()) {
        m_window->hide();
        return;
    }
    if (m_sinceHidden.isValid() && m_sinceHidden.elapsed() < reopenGuardMs) {
        return;
    }
    showPanel();
}

void MacMenuBarExtra::scheduleIconRefresh() {
    if (m_iconRefreshPosted) {
        return;
    }
    m_iconRefreshPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_iconRefreshPosted = false;
            refreshIcon();
        },
        Qt::QueuedConnection);
}

void MacMenuBarExtra::refreshIcon() {
    if (m_binding.menuModel) {
        m_icon->show(m_binding.menuModel());
    }
}

} // namespace qv
