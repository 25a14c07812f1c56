#pragma once

#include <QIcon>
#include <QString>

namespace qv {

// The application as the desktop names and pictures it: its display name (the title of its tray
// item and the end of its window titles), the desktop entry it belongs to, and the icon of every
// window, taken from the bundle's Resources.
class MacAppIcon {
public:
    MacAppIcon() = delete;

    // The icon in the bundle's theme tree at every rendered size; empty when there is none.
    static QIcon fromBundle(const QString& bundle);

    // Names the application after the running bundle (display name, application name, desktop file
    // name) and sets its window icon. Call once the application object exists.
    static void applyToApplication();
};

} // namespace qv
