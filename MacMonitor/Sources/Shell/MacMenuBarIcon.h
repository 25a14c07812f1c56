#pragma once

#include "MacMonitor/Sources/Display/MacDisplayState.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

namespace qv {

struct MacMenuModel;

// The mark in the tray: which of the three marks the display state asks for, and the tray icon that
// shows it. The marks are drawn here and told apart by their shape (no icon theme is needed); in the
// tray they are light with a dark outline, since panels may be light or dark and the host does not
// recolour drawn icons. The tray icon is made only once the mark goes into a tray (Qt settles which
// kind of tray host its icon uses when the first one is made). Main thread only.
class MacMenuBarIcon : public QObject {
    Q_OBJECT

public:
    static const QString mark;       // "MenuBarMark": all is well, or nothing to warn about
    static const QString markAlert;  // "MenuBarMarkAlert": on battery, not set up, removed, down, or
                                     // the token cannot be read
    static const QString markPaused; // "MenuBarMarkPaused": away, paused or unavailable

    // Caution first; then away, paused and unavailable; then not set up, removed and a token that
    // cannot be read (nothing can be sent); then a reading that is down; else the plain mark.
    static QString imageName(const MacDisplayState& state, bool caution);
    // Caution is the same rule by which the menu shows its battery line.
    static QString imageName(const MacMenuModel& model);

    // The mark called `name`, drawn in `color` alone at the sizes trays ask for (16 to 48 pixels).
    // An unknown name gives the plain mark.
    static QIcon drawMark(const QString& name, const QColor& color);
    // The mark as the tray shows it: a light glyph with a dark outline, legible on light and dark
    // panels alike whatever colour the panel has.
    static QIcon trayMark(const QString& name);
    static QColor trayInk();
    static QColor trayOutline();

    // The tooltip for `model`: the application's title over the menu's status line.
    static QString toolTip(const MacMenuModel& model);

    explicit MacMenuBarIcon(QObject* parent = nullptr);
    ~MacMenuBarIcon() override;

    // Shows the mark and the tooltip for `model`. The icon is replaced only when the mark changes.
    void show(const MacMenuModel& model);
    const QString& imageName() const { return m_imageName; }
    const QIcon& icon() const { return m_icon; }
    const QString& toolTip() const { return m_toolTip; }

    // Puts the mark into the desktop's tray for good: the tray icon is made and shown, and from then
    // on Qt shows it in the tray host again whenever one comes back.
    void putInTray();
    // The tray icon, once the mark went into the tray; null before.
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

Q_SIGNALS:
    // The person clicked the mark in the tray.
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    QSystemTrayIcon* m_trayIcon = nullptr;
    QString m_imageName;
    QIcon m_icon;
    QString m_toolTip;
};

} // namespace qv
