#include "MacMonitor/Sources/Shell/MacMenuBarExtra.h"

#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacMenuContainer.h"
#include "MacMonitor/Sources/Shell/MacMenuView.h"
#include "MacMonitor/Sources/Shell/MacTrayHosts.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace qv {

namespace {

// A click on the icon while the popup is open first closes the popup (a click outside it), then
// reaches the icon: a trigger this soon after the popup closed only closes it.
constexpr qint64 reopenGuardMs = 250;

Qt::WindowFlags windowFlagsFor(MacMenuBarExtra::Host host) {
    return host == MacMenuBarExtra::Host::tray ? Qt::Popup | Qt::FramelessWindowHint : Qt::Window;
}

} // namespace

MacMenuBarExtra::MacMenuBarExtra(MacMenuBinding binding, QObject* parent)
    : MacMenuBarExtra(std::move(binding), Host::window, parent) {
    m_hosts = new MacTrayHosts(this);
    m_hostSettle = new QTimer(this);
    m_hostSettle->setSingleShot(true);
    m_hostSettle->setInterval(hostSettleMs);
    connect(m_hosts, &MacTrayHosts::changed, this, &MacMenuBarExtra::hostsChanged);
    connect(m_hostSettle, &QTimer::timeout, this, [this] { setHost(hostOfTheDesktop()); });
    m_hostsKnown = m_hosts->statusNotifierKnown();
    setHost(hostOfTheDesktop());
}

MacMenuBarExtra::MacMenuBarExtra(MacMenuBinding binding, Host host, QObject* parent)
    : QObject(parent)
    , m_binding(std::move(binding))
    , m_host(host)
    , m_icon(new MacMenuBarIcon(this)) {
    auto* window = new QWidget(nullptr, windowFlagsFor(host));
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

    connect(m_icon, &MacMenuBarIcon::activated, this, &MacMenuBarExtra::activated);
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
    m_started = true;
    place();
}

void MacMenuBarExtra::setHost(Host host) {
    if (host == m_host) {
        return;
    }
    m_host = host;
    MacTrayPresence::setInTray(host == Host::tray);
    if (m_window != nullptr) {
        // Hides the window: a popup from now on, or a window that shows below.
        m_window->setWindowFlags(windowFlagsFor(host));
    }
    if (m_started) {
        place();
    }
}

void MacMenuBarExtra::hostsChanged() {
    if (!m_hostsKnown && m_hosts->statusNotifierKnown()) {
        // The first time the desktop's hosts are all known they are followed at once, as a start on a
        // desktop whose hosts answer right away: a tray that is there from the start is used without
        // the panel's window showing first.
        m_hostsKnown = true;
        m_hostSettle->stop();
        setHost(hostOfTheDesktop());
        return;
    }
    m_hostSettle->start();
}

MacMenuBarExtra::Host MacMenuBarExtra::hostOfTheDesktop() {
    // Until the StatusNotifier watcher has answered, the desktop counts as one without a tray, even
    // with an XEmbed tray there: Qt's own look at the tray just below asks that watcher and waits for
    // its answer, which one that hangs would never give.
    if (!m_hosts->statusNotifierKnown() || !m_hosts->any()) {
        return Host::window;
    }
    if (!m_iconsUseStatusNotifier) {
        // Qt looks the same way, once for the whole run, when it is first asked about the tray
        // (just below): nothing asks it before a host is there, so a host that comes later still
        // gets the kind of icon it shows. The watcher has just answered the same question.
        m_iconsUseStatusNotifier = m_hosts->statusNotifier();
    }
    const bool hostOfTheIcon = *m_iconsUseStatusNotifier ? m_hosts->statusNotifier() : m_hosts->xembed();
    // The platform has the last word: offscreen there is no tray whatever the session bus offers.
    return hostOfTheIcon && QSystemTrayIcon::isSystemTrayAvailable() ? Host::tray : Host::window;
}

void MacMenuBarExtra::place() {
    if (m_host == Host::tray) {
        m_icon->putInTray();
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
        const QRect iconGeometry = m_icon->trayIcon() != nullptr ? m_icon->trayIcon()->geometry() : QRect();
        m_window->move(popupPosition(m_window->sizeHint(), iconGeometry, QCursor::pos(), available));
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
