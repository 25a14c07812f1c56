/*
 * Takes the systemd bus name on a `FakeBusServer` and answers Manager calls at its object path
 * from state that is shared with the serving handler. Each handled call is logged as its method
 * and described arguments. It then returns a scripted failure if that method has one, or else an
 * answer from the stored unit file states. The setters and `calls` take the same mutex as the
 * handler.
 */
#include "Tests/Support/FakeSystemdManager.h"

#include <QDBusObjectPath>

namespace qv::test {

namespace {

// Turns an argument into log text. A list {"a.service","b.service"} becomes "a.service,b.service",
// a bool becomes "true" or "false", and anything else uses `QVariant::toString`.
QString describe(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        return value.toStringList().join(u',');
    }
    if (value.metaType() == QMetaType::fromType<bool>()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return value.toString();
}

} // namespace

FakeSystemdManager::FakeSystemdManager(FakeBusServer& server) {
    m_serving = server.ownName(QStringLiteral("org.freedesktop.systemd1"));
    server.serve(
        QStringLiteral("/org/freedesktop/systemd1"),
        [state = m_state](const QDBusMessage& call) -> std::optional<QDBusMessage> {
            // Calls on other interfaces get no reply from this handler.
            if (call.interface() != u"org.freedesktop.systemd1.Manager") {
                return std::nullopt;
            }
            const QString method = call.member();
            const QVariantList arguments = call.arguments();
            const std::lock_guard lock(state->mutex);
            QStringList entry{method};
            for (const auto& argument : arguments) {
                entry.append(describe(argument));
            }
            // The log entry is written before the failure check, so failed calls also show up in
            // `calls`, e.g. "EnableUnitFiles a.service false true".
            state->calls.append(entry.join(u' '));
            // A failure is keyed by method name alone and is never removed, so every later call of
            // that method fails.
            if (const auto failure = state->failures.constFind(method);
                failure != state->failures.constEnd()) {
                return call.createErrorReply(failure->first, failure->second);
            }
            // Only the enable and disable branches use this list.
            const auto units = arguments.value(0).toStringList();
            if (method == u"GetUnitFileState") {
                const QString unit = arguments.value(0).toString();
                // A unit never set or enabled is answered with a FileNotFound error.
                if (!state->unitFileStates.contains(unit)) {
                    return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"),
                                                 QStringLiteral("No such file or directory"));
                }
                return call.createReply(state->unitFileStates.value(unit));
            }
            if (method == u"EnableUnitFiles" || method == u"DisableUnitFiles") {
                for (const auto& unit : units) {
                    // Each listed unit's state is overwritten, so a later `GetUnitFileState`
                    // answers "enabled" or "disabled".
                    state->unitFileStates.insert(unit, method == u"EnableUnitFiles"
                                                           ? QStringLiteral("enabled")
                                                           : QStringLiteral("disabled"));
                }
                return call.createReply();
            }
            if (method == u"StartUnit" || method == u"StopUnit") {
                // Start and stop always answer the same job path and leave the unit file states
                // unchanged.
                return call.createReply(
                    QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"))));
            }
            if (method == u"Reload") {
                return call.createReply();
            }
            // Any other Manager method gets no reply from this handler.
            return std::nullopt;
        });
}

QStringList FakeSystemdManager::calls() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

void FakeSystemdManager::setUnitFileState(const QString& unit, const QString& state) {
    const std::lock_guard lock(m_state->mutex);
    m_state->unitFileStates.insert(unit, state);
}

void FakeSystemdManager::fail(const QString& method, const QString& errorName, const QString& message) {
    const std::lock_guard lock(m_state->mutex);
    // A second failure for the same method replaces the first.
    m_state->failures.insert(method, {errorName, message});
}

} // namespace qv::test
