#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Shell/MacMenuBinding.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>

class QWidget;

namespace qv {

class MacMenuBarIcon;
class MacMenuContainer;

// The application's place in the desktop's tray: the icon, and the panel that opens under it when
// the icon is clicked (and closes on a click elsewhere, on Escape, or on a second click on the icon).
// Where the desktop has no tray, the panel lives in a normal window instead, shown at start, on
// every `showPanel` and whenever the person opens the application again (`reopened`); closing that
// window hides it and never quits. The panel opens with the keyboard focus on its first row; a
// command row closes it, as a tray menu does, while its checkboxes keep it open. Main thread only.
class MacMenuBarExtra : public QObject {
    Q_OBJECT

public:
    enum class Host {
        tray,   // the icon in the tray, the panel as a popup under it
        window, // no tray: the panel in a window of its own
    };

    // The host is chosen now: the tray when the desktop offers one.
    explicit MacMenuBarExtra(MacMenuBinding binding, QObject* parent = nullptr);
    MacMenuBarExtra(MacMenuBinding binding, Host host, QObject* parent = nullptr);
    ~MacMenuBarExtra() override;

    Host host() const { return m_host; }
    MacMenuBarIcon& icon() { return *m_icon; }
    // The window that holds the panel (the popup, or the panel's own window).
    QWidget& panelWindow() { return *m_window; }
    MacMenuContainer& container() { return *m_container; }

    // Puts the icon in the tray, or with no tray shows the panel's window.
    void start();
    // Opens the panel: under the icon, or its window raised; its first row takes the focus.
    void showPanel();
    // The person opened the application again: without a tray the panel's window shows, since
    // nothing else leads to it. In the tray nothing happens here.
    void reopened();

    // Where a popup of `size` goes: under the icon when its place is known (above it when the icon
    // sits at the bottom of the screen), else at `cursor`; kept inside `available`.
    static QPoint popupPosition(QSize size, QRect iconGeometry, QPoint cursor, QRect available);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void activated(QSystemTrayIcon::ActivationReason reason);
    void refreshIcon();
    void scheduleIconRefresh();

    MacMenuBinding m_binding;
    Host m_host;
    MacMenuBarIcon* m_icon = nullptr;
    QPointer<QWidget> m_window;
    MacMenuContainer* m_container = nullptr;
    Subscription m_changes;
    bool m_iconRefreshPosted = false;
    QElapsedTimer m_sinceHidden;
};

} // namespace qv
