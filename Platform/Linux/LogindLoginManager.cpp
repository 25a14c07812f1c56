/*
 * Talks to the login manager (org.freedesktop.login1) over the given D-Bus connection, with every
 * call blocking for at most `answerLimit`. inhibit calls Inhibit and wraps its own copy of the
 * returned descriptor in an InhibitorLock. watch subscribes to PrepareForSleep and
 * PrepareForShutdown on the manager, then to Lock, Unlock and property changes on the session
 * found by findSession; the slots re-emit each as a LoginManager signal. m_managerSignalsConnected
 * keeps a retried watch from subscribing twice, and m_watching makes a successful watch return at
 * once after that.
 */
#include "Platform/Linux/LogindLoginManager.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// These are the errors meaning no answer came from the manager, as opposed to an answer carrying
// an error. AccessDenied counts as unreachable.
bool isUnreachable(const QDBusMessage& reply) {
    const auto type = QDBusError(reply).type();
    return type == QDBusError::ServiceUnknown || type == QDBusError::NoReply ||
           type == QDBusError::Disconnected || type == QDBusError::NoServer || type == QDBusError::Timeout ||
           type == QDBusError::TimedOut || type == QDBusError::AccessDenied;
}

} // namespace

LogindLoginManager::LogindLoginManager(QDBusConnection connection, QObject* parent)
    : LoginManager(parent)
    , m_connection(std::move(connection)) {
}

std::expected<InhibitorLock, QString> LogindLoginManager::inhibit(const InhibitorRequest& request) {
    if (!m_connection.isConnected()) {
        return std::unexpected(QStringLiteral("the system bus is not available"));
    }
    auto call = QDBusMessage::createMethodCall(loginService, managerPath, managerInterface,
                                               QStringLiteral("Inhibit"));
    // Argument order follows Inhibit's four strings: what, who, why, mode.
    call << request.what << request.who << request.why << request.mode;
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, static_cast<int>(answerLimit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::unexpected(QDBusError(reply).message());
    }
    // Success needs a Unix descriptor as the first argument. Any other reply is treated as an
    // answer without a lock.
    if (reply.arguments().isEmpty() ||
        !reply.arguments().constFirst().canConvert<QDBusUnixFileDescriptor>()) {
        return std::unexpected(QStringLiteral("the login manager answered without a lock"));
    }
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!descriptor.isValid()) {
        return std::unexpected(QStringLiteral("the login manager answered without a lock"));
    }
    // The answer keeps its own copy, closed with it; the lock holds one of its own.
    const int own = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // F_DUPFD_CLOEXEC makes the copy close-on-exec, so a started child process does not hold the
    // inhibition. A return of -1 means no copy exists.
    if (own < 0) {
        return std::unexpected(QStringLiteral("the lock could not be kept"));
    }
    return InhibitorLock(own);
}

bool LogindLoginManager::watch() {
    if (m_watching) {
        return true;
    }
    if (!m_connection.isConnected()) {
        return false;
    }
    // Manager signals are connected only once. If an earlier watch failed after connecting them, a
    // retry does not connect the slots again, which would make each signal emit twice.
    if (!m_managerSignalsConnected) {
        m_connection.connect(loginService, managerPath, managerInterface, QStringLiteral("PrepareForSleep"),
                             this, SLOT(onPrepareForSleep(bool)));
        m_connection.connect(loginService, managerPath, managerInterface,
                             QStringLiteral("PrepareForShutdown"), this, SLOT(onPrepareForShutdown(bool)));
        m_managerSignalsConnected = true;
    }
    bool reached = false;
    const QString session = findSession(&reached);
    // No answer from the manager gives false, so the caller may retry. The manager subscriptions
    // made above stay in place.
    if (!reached) {
        return false;
    }
    // If the manager answered but no session was found, watch still succeeds, watching only sleep
    // and shutdown.
    if (!session.isEmpty()) {
        m_sessionPath = session;
        m_connection.connect(loginService, session, sessionInterface, QStringLiteral("Lock"), this,
                             SLOT(onLock()));
        m_connection.connect(loginService, session, sessionInterface, QStringLiteral("Unlock"), this,
                             SLOT(onUnlock()));
        m_connection.connect(loginService, session, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"), this,
                             SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        // One round trip to the bus after subscribing: the bus has then taken the subscriptions, so
        // no signal sent after `watch()` returns is missed.
        const auto busCall = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
        m_connection.call(busCall, QDBus::Block, static_cast<int>(answerLimit.count()));
    }
    m_watching = true;
    return true;
}

// Tries GetSession("auto") first, then GetSessionByPID with this process's id, and the first
// non-empty path wins. For example, if the first call answers "no session" (so the manager counts
// as reached) and the second times out, it returns empty with `managerReached` still true.
QString LogindLoginManager::findSession(bool* managerReached) {
    *managerReached = false;
    auto byName = QDBusMessage::createMethodCall(loginService, managerPath, managerInterface,
                                                 QStringLiteral("GetSession"));
    byName << QStringLiteral("auto");
    auto byProcess = QDBusMessage::createMethodCall(loginService, managerPath, managerInterface,
                                                    QStringLiteral("GetSessionByPID"));
    byProcess << static_cast<uint>(::getpid());
    for (const auto& call : {byName, byProcess}) {
        const QDBusMessage reply =
            m_connection.call(call, QDBus::Block, static_cast<int>(answerLimit.count()));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            *managerReached = true;
            if (!reply.arguments().isEmpty()) {
                // If the argument isn't an object path, the cast gives an empty path and the next
                // call is tried.
                const auto path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
                if (!path.isEmpty()) {
                    return path;
                }
            }
            continue;
        }
        // An unreachable manager stops the search without trying the other call.
        if (isUnreachable(reply)) {
            return {};
        }
        // Answered with an error such as "no session": the manager is there.
        *managerReached = true;
    }
    return {};
}

// The slots pass each bus signal on unchanged as the matching LoginManager signal.
void LogindLoginManager::onPrepareForSleep(bool start) {
    Q_EMIT prepareForSleep(start);
}

void LogindLoginManager::onPrepareForShutdown(bool start) {
    Q_EMIT prepareForShutdown(start);
}

void LogindLoginManager::onLock() {
    Q_EMIT sessionLocked();
}

void LogindLoginManager::onUnlock() {
    Q_EMIT sessionUnlocked();
}

// Only the session interface's "Active" property is acted on; other properties and the invalidated
// list are ignored. For example, {"Active": false} emits sessionActiveChanged(false).
void LogindLoginManager::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList&) {
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (interface == sessionInterface && active != changed.constEnd()) {
        Q_EMIT sessionActiveChanged(active->toBool());
    }
}

} // namespace qv
