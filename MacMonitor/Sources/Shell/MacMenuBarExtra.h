#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Shell/MacMenuBinding.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

#include <optional>

class QTimer;
class QWidget;

namespace qv {

class MacMenuBarIcon;
class MacMenuContainer;
class MacTrayHosts;

// The application's place in the desktop's tray: the icon, and the panel that opens under it when
// the icon is clicked (and closes on a click elsewhere, on Escape, or on a second click on the icon).
// Where the desktop has no tray, the panel lives in a normal window instead, shown at start, on
// every `showPanel` and whenever the person opens the application again (`reopened`); closing that
// window hides it and never quits. The tray host may come after the program (a panel that starts
// later in the session) and may go again: the extra follows it, putting the icon in the tray and
// closing the panel's window when a host the icon can show in arrives, and showing that window again
// when the host goes. The panel opens with the keyboard focus on its first row; a command row closes
// it, as a tray menu does, while its checkboxes keep it open. Main thread only.
class MacMenuBarExtra : public QObject {
    Q_OBJECT

public:
    enum class Host {
        tray,   // the icon in the tray, the panel as a popup under it
        window, // no tray: the panel in a window of its own
    };

    // The host follows the desktop: the tray while it offers one, else the window. Nothing here
    // waits for the desktop's answers: until its StatusNotifier watcher has answered, the extra
    // behaves as on a desktop without a tray.
    explicit MacMenuBarExtra(MacMenuBinding binding, QObject* parent = nullptr);
    // The host stays `host` unless `setHost` changes it.
    MacMenuBarExtra(MacMenuBinding binding, Host host, QObject* parent = nullptr);
    ~MacMenuBarExtra() override;

    Host host() const { return m_host; }
    MacMenuBarIcon& icon() { return *m_icon; }
    // The window that holds the panel (the popup, or the panel's own window).
    QWidget& panelWindow() { return *m_window; }
    MacMenuContainer& container() { return *m_container; }

    // Puts the icon in the tray, or with no tray shows the panel's window.
    void start();
    // Moves the panel to `host`. Once started: into the tray, the panel's window closes and the icon
    // goes into the tray; out of it, the panel's window shows, as at a start without a tray.
    void setHost(Host host);
    // Opens the panel: under the icon, or its window raised; its first row takes the focus.
    void showPanel();
    // The person opened the application again: without a tray the panel's window shows, since
    // nothing else leads to it. In the tray nothing happens here.
    void reopened();

    // Where a popup of `size` goes: under the icon when its place is known (above it when the icon
    // sits at the bottom of the screen), else at `cursor`; kept inside `available`.
    static QPoint popupPosition(QSize size, QRect iconGeometry, QPoint cursor, QRect available);

    // How long the tray hosts must stay as they are before the extra follows them: a panel that
    // offers both kinds of host starts them one after the other.
    static constexpr int hostSettleMs = 1000;

private:
    void hostsChanged();
    Host hostOfTheDesktop();
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void activated(QSystemTrayIcon::ActivationReason reason);
    void refreshIcon();
    void scheduleIconRefresh();

    MacMenuBinding m_binding;
    Host m_host;
    bool m_started = false;
    // The desktop's tray hosts, while the extra follows them.
    MacTrayHosts* m_hosts = nullptr;
    QTimer* m_hostSettle = nullptr;
    // Whether the hosts were all known once (the StatusNotifier watcher answered, or none is there).
    bool m_hostsKnown = false;
    // Which kind of host Qt's tray icons use, settled by Qt on its first look at the tray: the
    // StatusNotifier watcher when a host was registered there then, else XEmbed.
    std::optional<bool> m_iconsUseStatusNotifier;
    MacMenuBarIcon* m_icon = nullptr;
    QPointer<QWidget> m_window;
    MacMenuContainer* m_container = nullptr;
    Subscription m_changes;
    bool m_iconRefreshPosted = false;
    QElapsedTimer m_sinceHidden;
};

} // namespace qv
