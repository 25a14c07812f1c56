/*
 * Wraps the D-Bus calls of one Secret Service operation around one deadline that starts when the
 * object is built, so each later call gets only what is left of it. `exchange` checks the bus and
 * the time left, then blocks on the call with that time as its timeout. `call` adds to this by
 * turning any answer that is not a reply into a `SecretStoreFailure` through `failureOf`.
 * `property` is `call` on the standard `Properties.Get` method. `send` waits for nothing and
 * checks neither the bus nor the deadline.
 */
#include "Platform/Linux/SecretServiceCalls.h"

#include <QDBusVariant>

#include <algorithm>
#include <climits>

namespace qv {

namespace {

using Kind = SecretStoreFailure::Kind;

// No session bus, or nothing owns (and nothing can start) the Secret Service on it.
bool meansAbsent(const QString& error) {
    // The `Spawn.*` errors come from the bus failing to start the service on demand. `failureOf`
    // checks this group before anything else, so it is reported as `Absent` even when the deadline
    // has also passed.
    return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           error == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           error == QLatin1String("org.freedesktop.DBus.Error.FileNotFound") ||
           error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

bool meansLocked(const QString& error) {
    return error == QLatin1String("org.freedesktop.Secret.Error.IsLocked");
}

// Matched by error name only; `failureOf` reports any of these, like an expired deadline, as
// `timedOut()`.
bool meansNoAnswer(const QString& error) {
    return error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
           error == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
           error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

} // namespace

// The deadline counts from here: with a limit of 2000 ms, a first call may wait up to 2000 ms, and
// a call made 1500 ms later at most 500 ms.
SecretServiceCalls::SecretServiceCalls(std::chrono::milliseconds limit)
    : m_bus(QDBusConnection::sessionBus())
    , m_deadline(limit) {
}

std::expected<void, SecretStoreFailure> SecretServiceCalls::connected() const {
    if (!m_bus.isConnected()) {
        // `lastError()` may carry an empty message, and then the text says "cannot connect".
        const auto why = m_bus.lastError().message();
        return std::unexpected(SecretStoreFailure{
            Kind::Absent, QStringLiteral("Secret Service: no session bus (%1)")
                              .arg(why.isEmpty() ? QStringLiteral("cannot connect") : why)});
    }
    return {};
}

// `Cause::notAnswering` sets this apart from the locked and other `Unavailable` failures.
SecretStoreFailure SecretServiceCalls::timedOut() {
    return {Kind::Unavailable, QStringLiteral("Secret Service: no answer in time"),
            SecretStoreFailure::Cause::notAnswering};
}

SecretStoreFailure SecretServiceCalls::failureOf(const QDBusMessage& reply, Kind otherwise) const {
    const QString error = reply.errorName();
    if (meansAbsent(error)) {
        return {Kind::Absent, QStringLiteral("Secret Service: %1").arg(reply.errorMessage())};
    }
    // An expired deadline wins over `otherwise`: an error that arrives after the limit is reported
    // as not answering, whatever its name.
    if (meansNoAnswer(error) || m_deadline.hasExpired()) {
        return timedOut();
    }
    // Only the cause looks at the locked error; the kind stays the one the caller chose.
    return {otherwise, QStringLiteral("Secret Service: %1 (%2)").arg(reply.errorMessage(), error),
            meansLocked(error) ? SecretStoreFailure::Cause::locked : SecretStoreFailure::Cause::other};
}

std::expected<QDBusMessage, SecretStoreFailure>
SecretServiceCalls::exchange(const QString& path, const QString& interface, const QString& method,
                             const QList<QVariant>& arguments) const {
    if (auto bus = connected(); !bus) {
        return std::unexpected(bus.error());
    }
    const auto left = m_deadline.remainingTime();
    // Zero or less means the budget is spent, and no call is made.
    if (left <= 0) {
        return std::unexpected(timedOut());
    }
    auto message = QDBusMessage::createMethodCall(QLatin1String(serviceName), path, interface, method);
    message.setArguments(arguments);
    // Clamped because `QDBusConnection::call` takes an `int` timeout; 3,000,000,000 ms would not
    // fit. An error from the bus, including its own timeout, comes back as an error message, not
    // as a failure.
    return m_bus.call(message, QDBus::Block, static_cast<int>(std::min<qint64>(left, INT_MAX)));
}

std::expected<QDBusMessage, SecretStoreFailure>
SecretServiceCalls::call(const QString& path, const QString& interface, const QString& method,
                         const QList<QVariant>& arguments, Kind otherwise) const {
    auto reply = exchange(path, interface, method, arguments);
    // Only a `ReplyMessage` counts as success; every other message type goes through `failureOf`.
    if (reply && reply->type() != QDBusMessage::ReplyMessage) {
        return std::unexpected(failureOf(*reply, otherwise));
    }
    return reply;
}

void SecretServiceCalls::send(const QString& path, const QString& interface, const QString& method,
                              const QList<QVariant>& arguments) const {
    // No answer is read, so the caller never learns whether the call arrived or worked.
    auto message = QDBusMessage::createMethodCall(QLatin1String(serviceName), path, interface, method);
    message.setArguments(arguments);
    m_bus.send(message);
}

std::expected<QVariant, SecretStoreFailure>
SecretServiceCalls::property(const QString& path, const QString& interface, const QString& name) const {
    // `Get` answers with the value wrapped in a D-Bus variant, which is unwrapped below.
    const auto reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {interface, name});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (reply->arguments().isEmpty()) {
        return std::unexpected(
            SecretStoreFailure{Kind::Unavailable, QStringLiteral("Secret Service: an empty answer")});
    }
    // If the first argument is not a `QDBusVariant`, `qvariant_cast` gives a default one, and the
    // result is an invalid `QVariant`.
    return qvariant_cast<QDBusVariant>(reply->arguments().first()).variant();
}

} // namespace qv
