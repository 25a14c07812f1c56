#pragma once

#include "Platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <expected>

namespace qv {

// The D-Bus calls of one Secret Service operation, on the shared session bus connection, all within
// one time limit: each call may take what is left of it. Failures are told apart as the store
// reports them: no session bus, or no Secret Service on it (nothing owns the name and nothing can be
// started for it), is `Absent`; running past the limit is `Unavailable` (not answering); any other
// error is the kind the caller names (locked when the service says the item is locked).
class SecretServiceCalls {
public:
    static constexpr auto serviceName = "org.freedesktop.secrets";
    static constexpr auto servicePath = "/org/freedesktop/secrets";
    static constexpr auto serviceInterface = "org.freedesktop.Secret.Service";
    static constexpr auto collectionInterface = "org.freedesktop.Secret.Collection";
    static constexpr auto itemInterface = "org.freedesktop.Secret.Item";
    static constexpr auto sessionInterface = "org.freedesktop.Secret.Session";
    static constexpr auto promptInterface = "org.freedesktop.Secret.Prompt";

    explicit SecretServiceCalls(std::chrono::milliseconds limit);

    // `Absent` when there is no session bus.
    std::expected<void, SecretStoreFailure> connected() const;
    // Calls `method` on the Secret Service's object at `path` and waits for the answer, at most
    // until the limit.
    std::expected<QDBusMessage, SecretStoreFailure>
    call(const QString& path, const QString& interface, const QString& method,
         const QList<QVariant>& arguments,
         SecretStoreFailure::Kind otherwise = SecretStoreFailure::Kind::Unavailable) const;
    // The same, giving an error answer as it came (for the caller to tell errors apart); fails
    // only when there is no bus or no time left.
    std::expected<QDBusMessage, SecretStoreFailure> exchange(const QString& path, const QString& interface,
                                                             const QString& method,
                                                             const QList<QVariant>& arguments) const;
    // Sends a call without waiting for its answer (closing a session, dismissing a prompt).
    void send(const QString& path, const QString& interface, const QString& method,
              const QList<QVariant>& arguments) const;
    // A property of the object at `path`.
    std::expected<QVariant, SecretStoreFailure> property(const QString& path, const QString& interface,
                                                         const QString& name) const;

    // The failure an error answer means.
    SecretStoreFailure failureOf(const QDBusMessage& reply, SecretStoreFailure::Kind otherwise) const;
    static SecretStoreFailure timedOut();

    QDBusConnection& bus() { return m_bus; }
    const QDeadlineTimer& deadline() const { return m_deadline; }

private:
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
};

} // namespace qv
