#pragma once

#include "Platform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace qv {

// The desktop's colour scheme as the XDG desktop portal tells it: the setting "color-scheme" of
// the namespace "org.freedesktop.appearance" (0 no preference, 1 dark, 2 light), read with the
// Settings interface's ReadOne (older portals: Read, which wraps the value once more) and followed
// through its SettingChanged signal and the portal's restarts. All calls are asynchronous. Without
// a session bus or a portal there is no preference.
class PortalColorScheme : public ColorScheme {
    Q_OBJECT

public:
    static QString service();          // "org.freedesktop.portal.Desktop"
    static QString objectPath();       // "/org/freedesktop/portal/desktop"
    static QString interface();        // "org.freedesktop.portal.Settings"
    static QString settingNamespace(); // "org.freedesktop.appearance"
    static QString settingKey();       // "color-scheme"

    explicit PortalColorScheme(QDBusConnection connection, QObject* parent = nullptr);

    Preference preference() const override { return m_preference; }
    void start() override;

    // The preference a setting's value stands for, variants unwrapped.
    static Preference fromValue(QVariant value);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void setPreference(Preference preference);

    QDBusConnection m_connection;
    Preference m_preference = Preference::none;
    bool m_started = false;
    // Counts the changes the portal announced, so an answer to an older read never undoes one.
    quint64 m_announced = 0;
};

} // namespace qv
