#pragma once

#include <QString>

#include <expected>

namespace qv {

// A desktop's autostart entry: a .desktop file under $XDG_CONFIG_HOME/autostart that the session
// starts at login.
class AutostartEntry {
public:
    explicit AutostartEntry(QString path);

    // "$XDG_CONFIG_HOME/autostart/<fileName>" ("~/.config" when the variable is unset or relative).
    static QString inUserFolder(const QString& fileName);

    const QString& path() const { return m_path; }

    // The file exists and the desktop would start it: not "Hidden=true" and not
    // "X-GNOME-Autostart-enabled=false" in its [Desktop Entry] group.
    bool isEnabled() const;
    // Removes the file; success when it is gone afterwards (also when it never existed).
    std::expected<void, QString> remove() const;

private:
    QString m_path;
};

} // namespace qv
