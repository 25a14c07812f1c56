/*
 * Mirrors all properties of one interface of one D-Bus object. start fetches them with
 * Properties.GetAll and subscribes to PropertiesChanged. It also watches the service's name, so
 * the cache is refilled and changed is emitted when the name appears, and emptied when it
 * vanishes. A mutex guards the reachability flag and the values, and value returns a copy.
 */
#include "Platform/Linux/DBusPropertyCache.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>

namespace qv {

namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

DBusPropertyCache::DBusPropertyCache(QDBusConnection connection, QString service, QString path,
                                     QString interface, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_service(std::move(service))
    , m_path(std::move(path))
    , m_interface(std::move(interface)) {
}

bool DBusPropertyCache::start() {
    // A second call does not subscribe again and only reports the current state.
    if (m_started) {
        return isReachable();
    }
    // This is set before the connection check, so a start without a bus is never retried.
    m_started = true;
    if (!m_connection.isConnected()) {
        return false;
    }
    // The subscription is made before the first read, so that changes after GetAll are not missed.
    m_connection.connect(m_service, m_path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    m_watcher = new QDBusServiceWatcher(
        m_service, m_connection,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        reload();
        Q_EMIT changed();
    });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        clear();
        Q_EMIT changed();
    });
    return reload();
}

bool DBusPropertyCache::isReachable() const {
    const std::lock_guard lock(m_mutex);
    return m_reachable;
}

std::optional<QVariant> DBusPropertyCache::value(const QString& name) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_values.constFind(name);
    if (found == m_values.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

bool DBusPropertyCache::reload() {
    auto call =
        QDBusMessage::createMethodCall(m_service, m_path, propertiesInterface, QStringLiteral("GetAll"));
    call << m_interface;
    // The call blocks for at most answerLimit. The lock is taken only afterwards, so readers are
    // not held up while the call runs.
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, static_cast<int>(answerLimit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        clear();
        return false;
    }
    const QVariant first = reply.arguments().constFirst();
    QVariantMap values;
    // The a{sv} reply may still be wrapped as a QDBusArgument, which qdbus_cast unpacks; otherwise
    // it is already a map.
    if (first.canConvert<QDBusArgument>()) {
        values = qdbus_cast<QVariantMap>(first.value<QDBusArgument>());
    } else {
        values = first.toMap();
    }
    const std::lock_guard lock(m_mutex);
    m_reachable = true;
    m_values = values;
    return true;
}

void DBusPropertyCache::clear() {
    const std::lock_guard lock(m_mutex);
    m_reachable = false;
    m_values.clear();
}

void DBusPropertyCache::onPropertiesChanged(const QString& interface, const QVariantMap& changedValues,
                                            const QStringList& invalidated) {
    if (interface != m_interface) {
        return;
    }
    // Invalidated properties come without values, so everything is read again. Otherwise the new
    // values are merged over the old ones, and keys that did not change keep their values.
    if (!invalidated.isEmpty()) {
        reload();
    } else {
        const std::lock_guard lock(m_mutex);
        // A signal from the service shows it is present even if the cache had been cleared.
        m_reachable = true;
        for (auto it = changedValues.constBegin(); it != changedValues.constEnd(); ++it) {
            m_values.insert(it.key(), it.value());
        }
    }
    Q_EMIT changed();
}

} // namespace qv
