/*
 * Lets copies of the application reach each other over one D-Bus connection. Each copy exports
 * Activate and Reopen under its own bus name, and sends named notifications and launch
 * announcements as signals on one shared object path. The constructor registers the object and the
 * name and subscribes to those signals from any sender. observe and observeLaunches then attach
 * handlers, and notifications that arrive before their handler are counted and replayed. Every
 * send is followed by a blocking round trip to the bus daemon.
 */
#include "Platform/Linux/DBusCopyChannel.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace qv {

namespace {

constexpr int callLimitMs = 2000;

// For "a.b.c" this gives "a.b", everything before the last dot, and memberOf below gives "c".
QString interfaceOf(const QString& notification) {
    return notification.section(u'.', 0, -2);
}

QString memberOf(const QString& notification) {
    return notification.section(u'.', -1);
}

} // namespace

QString DBusCopyChannel::objectPath() {
    return QStringLiteral("/com/quorvale/monitor");
}

QString DBusCopyChannel::launchInterface() {
    return QStringLiteral("com.quorvale.monitor");
}

// For prefix "com.x" and pid 42 this yields "com.x.Copy.p42", the name that call() addresses to
// reach that copy.
QString DBusCopyChannel::copyName(const QString& namePrefix, qint64 pid) {
    return namePrefix + QStringLiteral(".Copy.p") + QString::number(pid);
}

DBusCopyChannel::DBusCopyChannel(QDBusConnection connection, QString namePrefix, qint64 ownPid,
                                 QStringList notifications, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_namePrefix(std::move(namePrefix))
    , m_ownPid(ownPid) {
    if (!m_connection.isConnected()) {
        return;
    }
    // The destructor undoes both only if both succeeded, and on a disconnected bus neither is
    // tried.
    m_registered = m_connection.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots) &&
                   m_connection.registerService(copyName(m_namePrefix, m_ownPid));
    for (const QString& name : notifications) {
        // An empty service subscribes to these signals from every sender on the bus.
        m_connection.connect(QString(), objectPath(), interfaceOf(name), memberOf(name), this,
                             SLOT(notificationArrived(QDBusMessage)));
    }
    m_connection.connect(QString(), objectPath(), launchInterface(), QStringLiteral("launched"), this,
                         SLOT(launchArrived(QString, qlonglong, QString, QDBusMessage)));
}

DBusCopyChannel::~DBusCopyChannel() {
    if (m_registered) {
        m_connection.unregisterService(copyName(m_namePrefix, m_ownPid));
        m_connection.unregisterObject(objectPath());
    }
}

void DBusCopyChannel::flush() {
    // The daemon answers this blocking call only after it has handled the messages queued before
    // it, and the answer itself is ignored.
    if (auto* bus = m_connection.interface()) {
        (void)bus->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
}

void DBusCopyChannel::post(const QString& name) {
    if (!m_connection.isConnected()) {
        return;
    }
    m_connection.send(QDBusMessage::createSignal(objectPath(), interfaceOf(name), memberOf(name)));
    flush();
}

void DBusCopyChannel::observe(const QString& name, std::function<void()> handler) {
    m_handlers.insert(name, handler);
    // Notifications counted before a handler existed are replayed now, once each, and their count
    // is removed so they are not replayed again.
    const int early = m_early.take(name);
    for (int i = 0; i < early && handler; ++i) {
        handler();
    }
}

void DBusCopyChannel::notificationArrived(const QDBusMessage& message) {
    const QString name = message.interface() + u'.' + message.member();
    const auto handler = m_handlers.value(name);
    if (handler) {
        handler();
    } else {
        ++m_early[name];
    }
}

void DBusCopyChannel::announceLaunch(const Launch& launch) {
    if (!m_connection.isConnected()) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath(), launchInterface(), QStringLiteral("launched"));
    // Absent optionals travel as empty strings, and launchArrived turns empty strings back into
    // nullopt.
    signal << launch.bundleID.value_or(QString()) << static_cast<qlonglong>(launch.pid)
           << launch.bundlePath.value_or(QString());
    m_connection.send(signal);
    flush();
}

void DBusCopyChannel::observeLaunches(std::function<void(const Launch&)> handler) {
    m_onLaunch = std::move(handler);
}

void DBusCopyChannel::launchArrived(const QString& bundleID, qlonglong pid, const QString& bundlePath,
                                    const QDBusMessage& message) {
    if (!m_onLaunch) {
        return;
    }
    // Only the copy itself may say that it started.
    auto* bus = m_connection.interface();
    // servicePid maps the sender's unique bus name to its process identifier. Without a bus
    // interface the default reply is invalid, so the launch is dropped.
    const QDBusReply<uint> sender = bus ? bus->servicePid(message.service()) : QDBusReply<uint>();
    if (!sender.isValid() || static_cast<qlonglong>(sender.value()) != pid) {
        return;
    }
    m_onLaunch(Launch{bundleID.isEmpty() ? std::nullopt : std::optional(bundleID), pid,
                      bundlePath.isEmpty() ? std::nullopt : std::optional(bundlePath)});
}

bool DBusCopyChannel::call(qint64 pid, const QString& method) {
    if (!m_connection.isConnected()) {
        return false;
    }
    const QDBusMessage request = QDBusMessage::createMethodCall(
        copyName(m_namePrefix, pid), objectPath(), QStringLiteral("com.quorvale.monitor.Copy"), method);
    // Waits up to callLimitMs (2000 ms). An error reply, a timeout or an absent copy gives false.
    return m_connection.call(request, QDBus::Block, callLimitMs).type() == QDBusMessage::ReplyMessage;
}

bool DBusCopyChannel::activate(qint64 pid) {
    return call(pid, QStringLiteral("Activate"));
}

bool DBusCopyChannel::reopen(qint64 pid) {
    return call(pid, QStringLiteral("Reopen"));
}

// Exported to the bus as a scriptable slot, it does nothing until onActivate has set a handler.
void DBusCopyChannel::Activate() {
    if (m_onActivate) {
        m_onActivate();
    }
}

void DBusCopyChannel::Reopen() {
    if (m_onReopen) {
        m_onReopen();
    }
}

} // namespace qv
