/*
 * Calls methods on the systemd manager object over the connection it is given, blocking each call
 * for at most a fixed number of milliseconds. Every public method goes through `call`. `call`
 * returns the reply's arguments, or a SystemdFailure whose first field is set when the manager is
 * missing: no bus, no owner for its name, or a lost connection. The wrappers ignore what the reply
 * holds, except `unitFileState`, which needs a string as the first argument.
 */
#include "Platform/SystemdUserManager.h"

#include <QDBusError>
#include <QDBusMessage>

namespace qv {

SystemdUserManager::SystemdUserManager(QDBusConnection bus, int limitMilliseconds)
    : m_bus(std::move(bus))
    , m_limitMilliseconds(limitMilliseconds) {
}

QString SystemdUserManager::noSuchUnitError() {
    return QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
}

std::expected<QVariantList, SystemdFailure> SystemdUserManager::call(const QString& method,
                                                                     const QVariantList& arguments) const {
    if (!m_bus.isConnected()) {
        return std::unexpected(SystemdFailure{true, {}, QStringLiteral("no session bus")});
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                                  QStringLiteral("/org/freedesktop/systemd1"),
                                                  QStringLiteral("org.freedesktop.systemd1.Manager"), method);
    message.setArguments(arguments);
    // QDBus::Block waits on this thread without running the event loop, for at most
    // `m_limitMilliseconds`; a timeout comes back as an error reply.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_limitMilliseconds);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        return reply.arguments();
    }
    const QString name = reply.errorName();
    // These error names mean nobody on this bus answers for systemd, so callers can tell an absent
    // manager from an error the manager itself returned.
    const bool missing = name == QDBusError::errorString(QDBusError::ServiceUnknown) ||
                         name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                         name == QStringLiteral("org.freedesktop.DBus.Error.Spawn.ServiceNotFound") ||
                         name == QDBusError::errorString(QDBusError::Disconnected);
    QString text = reply.errorMessage();
    // The failure text is never empty: it is the error's message, else the error's name, else a
    // fixed phrase.
    if (text.isEmpty()) {
        text = name.isEmpty() ? QStringLiteral("no answer from the service manager") : name;
    }
    return std::unexpected(SystemdFailure{missing, name, text});
}

std::expected<QString, SystemdFailure> SystemdUserManager::unitFileState(const QString& unit) const {
    auto reply = call(QStringLiteral("GetUnitFileState"), {unit});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // The type is checked because QVariant::toString would quietly convert, or empty, a value of
    // any other type.
    if (reply->isEmpty() || reply->constFirst().metaType() != QMetaType::fromType<QString>()) {
        return std::unexpected(
            SystemdFailure{false, {}, QStringLiteral("unexpected answer to GetUnitFileState")});
    }
    return reply->constFirst().toString();
}

std::expected<void, SystemdFailure> SystemdUserManager::enableUnitFiles(const QStringList& units) const {
    // Not only for this boot; replace links that point elsewhere.
    auto reply = call(QStringLiteral("EnableUnitFiles"), {units, false, true});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::expected<void, SystemdFailure> SystemdUserManager::disableUnitFiles(const QStringList& units) const {
    // Passing false removes the links from the persistent configuration, not only from the runtime
    // one.
    auto reply = call(QStringLiteral("DisableUnitFiles"), {units, false});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::expected<void, SystemdFailure> SystemdUserManager::startUnit(const QString& unit) const {
    // In "replace" mode this job replaces any conflicting job already queued for the unit.
    auto reply = call(QStringLiteral("StartUnit"), {unit, QStringLiteral("replace")});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::expected<void, SystemdFailure> SystemdUserManager::stopUnit(const QString& unit) const {
    auto reply = call(QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::expected<void, SystemdFailure> SystemdUserManager::reload() const {
    auto reply = call(QStringLiteral("Reload"), {});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

} // namespace qv
