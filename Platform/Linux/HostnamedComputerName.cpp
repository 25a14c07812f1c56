/*
 * Gives the computer's names. prettyName asks systemd-hostnamed over D-Bus for its PrettyHostname
 * property, with a blocking call limited to the given number of milliseconds. hostName takes the
 * machine's host name from Qt. Both give no value for a blank name.
 */
#include "Platform/ComputerName.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>

namespace qv {

HostnamedComputerName::HostnamedComputerName(QDBusConnection bus, int limitMilliseconds)
    : m_bus(std::move(bus))
    , m_limitMilliseconds(limitMilliseconds) {
}

std::optional<QString> HostnamedComputerName::prettyName() {
    if (!m_bus.isConnected()) {
        return std::nullopt;
    }
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("PrettyHostname")});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_limitMilliseconds);
    // An error reply, a timeout or a reply with no arguments gives no name.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    // Any value in the variant other than a string gives no name rather than a converted value.
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return std::nullopt;
    }
    const QString name = value.toString();
    // A name of only spaces counts as unset, though a name that is not blank is returned
    // untrimmed.
    if (name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return name;
}

std::optional<QString> HostnamedComputerName::hostName() {
    const QString name = QSysInfo::machineHostName();
    if (name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return name;
}

} // namespace qv
