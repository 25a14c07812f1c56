#pragma once

#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace qv {

// The two stores a secret item may live in: the more protected one ("modern", the desktop's
// Secret Service) is preferred, the other ("legacy", a file of the user's) is the fallback. A
// modern store that is absent from this desktop holds nothing, and the legacy store is then the
// store.
//
// An item lives in the legacy store only when it was saved there because the modern store could not
// take it, so a legacy copy is always the newer one: reading takes it first, and moves it into the
// modern store once that can be read again. Saving and deleting always clear both stores.
//
// The stores' calls may block up to their time limits: use the keychain from a worker thread.
class MonitorKeychain {
public:
    // What names one item in one of the two stores.
    struct Query {
        QString service;
        QString account;
        bool modern = true;
    };

    // The store that took a saved item.
    enum class Holder { modern, legacy };

    // The stores must outlive the keychain.
    MonitorKeychain(SecretStore& modern, SecretStore& legacy);

    static Query query(const QString& service, const QString& account, bool modern);

    // The item's data from one store. Absent when that store holds no such item, the item is
    // empty, or the store is absent from this desktop; a failure when the store cannot be read now.
    std::expected<std::optional<QByteArray>, SecretStoreFailure>
    read(const QString& service, const QString& account, bool modern) const;

    // The newest copy of the item: the legacy copy when there is one (moved into the modern store
    // when that store can be read), else the modern copy. A failure when no copy was found but a
    // store that may hold one could not be read.
    std::expected<std::optional<QByteArray>, SecretStoreFailure> load(const QString& service,
                                                                      const QString& account);

    // Replaces the item so that exactly one current copy remains: added to the modern store, else to
    // the legacy store (where it shadows any older modern copy the modern store could not delete).
    // An older copy goes only once the new one is in place, so a crash in between never leaves no
    // item where there was one. Says which store took it; fails when neither did, and then no older
    // copy is left in the legacy store either.
    std::expected<Holder, SecretStoreFailure> save(const QByteArray& data, const QString& service,
                                                   const QString& account);

    // Deletes the item from the modern store, then from the legacy store. Fails when either store
    // that may hold it could not be reached (the item may remain there); an absent modern store holds
    // nothing.
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account);

private:
    SecretStore& store(bool modern) const { return modern ? m_modern : m_legacy; }

    SecretStore& m_modern;
    SecretStore& m_legacy;
};

} // namespace qv
