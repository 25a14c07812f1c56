#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <expected>

namespace qv {

// Why a call to the user's service manager failed. `managerMissing` when there is no session bus
// or no service manager on it (the session does not run systemd).
struct SystemdFailure {
    bool managerMissing = false;
    // The D-Bus error name, e.g. "org.freedesktop.systemd1.NoSuchUnit"; may be empty.
    QString name;
    QString message;
};

// The user's systemd service manager (org.freedesktop.systemd1 on the session bus). Every call
// waits for the answer at most `limitMilliseconds` without running an event loop, so it may be made
// from the main thread in the middle of a step.
class SystemdUserManager {
public:
    explicit SystemdUserManager(QDBusConnection bus = QDBusConnection::sessionBus(),
                                int limitMilliseconds = 10000);

    // The unit file's state: "enabled", "disabled", "static", ...
    std::expected<QString, SystemdFailure> unitFileState(const QString& unit) const;
    std::expected<void, SystemdFailure> enableUnitFiles(const QStringList& units) const;
    std::expected<void, SystemdFailure> disableUnitFiles(const QStringList& units) const;
    // Queues a start or stop job ("replace" mode); does not wait for the job to finish.
    std::expected<void, SystemdFailure> startUnit(const QString& unit) const;
    std::expected<void, SystemdFailure> stopUnit(const QString& unit) const;
    // Reloads the unit files (daemon-reload); returns when the reload is done.
    std::expected<void, SystemdFailure> reload() const;

    // The error name of a failure for an unknown unit.
    static QString noSuchUnitError();

private:
    std::expected<QVariantList, SystemdFailure> call(const QString& method,
                                                     const QVariantList& arguments) const;

    QDBusConnection m_bus;
    int m_limitMilliseconds;
};

} // namespace qv
