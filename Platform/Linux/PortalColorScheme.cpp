/*
 * Tracks the portal's colour-scheme setting. start subscribes to SettingChanged and to the
 * portal's registration, then sends a first ReadOne. Each read reply and each matching signal goes
 * through fromValue into setPreference, which emits changed only when the value differs.
 * m_announced orders the two sources: a reply is dropped when a signal arrived after its call was
 * sent.
 */
#include "Platform/Linux/PortalColorScheme.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace qv {

namespace {

// Timeout in milliseconds for each read call.
constexpr int answerLimitMs = 5000;

} // namespace

QString PortalColorScheme::service() {
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString PortalColorScheme::objectPath() {
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString PortalColorScheme::interface() {
    return QStringLiteral("org.freedesktop.portal.Settings");
}

QString PortalColorScheme::settingNamespace() {
    return QStringLiteral("org.freedesktop.appearance");
}

QString PortalColorScheme::settingKey() {
    return QStringLiteral("color-scheme");
}

PortalColorScheme::PortalColorScheme(QDBusConnection connection, QObject* parent)
    : ColorScheme(parent)
    , m_connection(std::move(connection)) {
}

ColorScheme::Preference PortalColorScheme::fromValue(QVariant value) {
    // Read answers with a variant inside a variant. The loop unwraps any depth, so a reply holding
    // variant(variant(uint 1)) ends as 1 and means dark.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    bool isNumber = false;
    const uint number = value.toUInt(&isNumber);
    if (!isNumber) {
        return Preference::none;
    }
    switch (number) {
    case 1:
        return Preference::dark;
    case 2:
        return Preference::light;
    default:
        return Preference::none;
    }
}

void PortalColorScheme::start() {
    // A second start does nothing, and so does a start without a connected bus. The flag is set
    // even then, so a later start does not retry.
    if (std::exchange(m_started, true) || !m_connection.isConnected()) {
        return;
    }
    // Followed before the first read, so a change while it is under way is not missed.
    m_connection.connect(service(), objectPath(), interface(), QStringLiteral("SettingChanged"), this,
                         SLOT(settingChanged(QDBusMessage)));
    auto* watcher =
        new QDBusServiceWatcher(service(), m_connection, QDBusServiceWatcher::WatchForRegistration, this);
    // A portal that registers again after a restart is read anew.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { read(QStringLiteral("ReadOne")); });
    read(QStringLiteral("ReadOne"));
}

void PortalColorScheme::read(const QString& method) {
    auto call = QDBusMessage::createMethodCall(service(), objectPath(), interface(), method);
    call << settingNamespace() << settingKey();
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, answerLimitMs), this);
    // announcedBefore is the change count at the time the call was sent, used for the check below.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, announcedBefore = m_announced](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    // A portal older than ReadOne answers Read only; without a portal, or when Read
                    // fails too, there is no preference.
                    if (method == QStringLiteral("ReadOne") &&
                        reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")) {
                        // Only ReadOne falls back, so a failed ReadOne leads to at most one Read.
                        read(QStringLiteral("Read"));
                    }
                    return;
                }
                if (m_announced != announcedBefore || reply.arguments().isEmpty()) {
                    return;
                }
                setPreference(fromValue(reply.arguments().constFirst()));
            });
}

void PortalColorScheme::settingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 3 || arguments.at(0).toString() != settingNamespace() ||
        arguments.at(1).toString() != settingKey()) {
        return;
    }
    // Counted before the value is set, so replies to reads sent earlier are dropped.
    ++m_announced;
    setPreference(fromValue(arguments.at(2)));
}

void PortalColorScheme::setPreference(Preference preference) {
    if (m_preference == preference) {
        return;
    }
    m_preference = preference;
    Q_EMIT changed();
}

} // namespace qv
