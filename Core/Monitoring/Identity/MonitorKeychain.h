#pragma once

#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace qv {

// The two stores a secret item may live in: the more protected one ("modern", the desktop's
// Secret Service) is preferred, the other ("legacy", a file of the user's) is the fallback.
// Reading looks in both, the modern store first; saving and deleting always clear both.
class MonitorKeychain {
public:
    // What names one item in one of the two stores.
    struct Query {
        QString service;
        QString account;
        bool modern = true;
    };

    // The stores must outlive the keychain.
    MonitorKeychain(SecretStore& modern, SecretStore& legacy);

    static Query query(const QString& service, const QString& account, bool modern);

    // The item's data from one store. Absent when that store holds no such item or the item is
    // empty; a failure when the store cannot be read now.
    std::expected<std::optional<QByteArray>, SecretStoreFailure>
    read(const QString& service, const QString& account, bool modern) const;

    // Replaces the item so that exactly one copy remains: added to the modern store, else to the
    // legacy store. An older copy goes only once the new one is in place, so a crash in between
    // never leaves no item where there was one. Fails when neither store took the data; then no
    // older copy is left either (in a store that could be reached).
    std::expected<void, SecretStoreFailure> save(const QByteArray& data, const QString& service,
                                                 const QString& account);

    // Deletes the item from the modern store, then from the legacy store. Fails when either store
    // could not be reached (the item may remain there).
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account);

private:
    SecretStore& store(bool modern) const { return modern ? m_modern : m_legacy; }

    SecretStore& m_modern;
    SecretStore& m_legacy;
};

} // namespace qv
