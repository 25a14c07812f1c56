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
        // The store cannot be reached now (no service, locked, unreadable); it may hold the item.
        Unavailable,
        // The store was reached and refused the change.
        Refused,
    };
    Kind kind = Kind::Unavailable;
    QString reason;
};

// A store of secret items, one item per service and account, each holding bytes. Calls are
// synchronous and may be made from any thread, one at a time per store.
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
    // Deletes the item; deleting an item that is not there succeeds.
    virtual std::expected<void, SecretStoreFailure> remove(const QString& service,
                                                           const QString& account) = 0;
};

} // namespace qv
