#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace qv {

// Why a secret store could not do what was asked. The reason is for the log and never holds the
// secret.
struct SecretStoreFailure {
    enum class Kind {
        // The store cannot be reached now (locked, denied, past its time limit, unreadable); it
        // may hold the item.
        Unavailable,
        // The store is not there at all on this desktop (no session bus, no such service): it holds
        // nothing, and another store stands in for it.
        Absent,
        // The store was reached and refused the change.
        Refused,
    };
    // Why an unavailable store cannot be reached now, as far as the person can do something about it.
    enum class Cause {
        // Locked, or the person denied or dismissed the request: unlocking it lets it answer.
        locked,
        // It does not answer (its start or a call ran past the time limit).
        notAnswering,
        // Anything else (an answer that cannot be read, a file that cannot be trusted).
        other,
    };
    Kind kind = Kind::Unavailable;
    QString reason;
    // Meaningful for `Unavailable` only.
    Cause cause = Cause::other;
};

// A store of secret items, one item per service and account, each holding bytes. Calls are
// synchronous, end within the store's own time limit, and may be made from any thread (callers on
// the main thread run them on a worker).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's bytes; absent when the store holds no such item. A store that cannot answer is a
    // failure, never "no item".
    virtual std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                              const QString& account) = 0;
    // Adds the item, replacing one with the same service and account.
    virtual std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                        const QByteArray& secret) = 0;
    // Adds the item only when that needs nothing of the person (no unlock prompt); otherwise fails as
    // unavailable. For stores that never ask, the same as `add`.
    virtual std::expected<void, SecretStoreFailure>
    addWithoutAsking(const QString& service, const QString& account, const QByteArray& secret) {
        return add(service, account, secret);
    }
    // Deletes the item; deleting an item that is not there succeeds.
    virtual std::expected<void, SecretStoreFailure> remove(const QString& service,
                                                           const QString& account) = 0;
};

} // namespace qv
