#pragma once

#include "Platform/SecretStore.h"

#include <chrono>

namespace qv {

// Secret items in the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet), spoken to over
// the shared session bus connection. Each item carries the attributes "service" and "account" (and
// "xdg:schema", naming this program's kind of item) and lives in the default collection; items are
// found by "service" and "account" alone, so those written under another schema name are found too.
// Secrets cross the bus encrypted for a session of their own ("dh-ietf1024-sha256-aes128-cbc-pkcs7"),
// in the clear only with a service that offers no encryption.
//
// Three cases are told apart: no session bus or no Secret Service on it is `Absent`; a matching
// item that is locked (found without unlocking anything), a found item whose secret does not come
// (locked or deleted while it was read), a denied or dismissed request, and a call past its time
// limit are `Unavailable`; otherwise the service answers. Reading and deleting never
// ask the person to unlock; adding may (the desktop shows its own prompt), within the longer limit,
// waiting for the prompt on the calling thread.
// Blocks the calling thread for at most the limit: call it from a worker, never the main thread.
class SecretServiceStore : public SecretStore {
public:
    struct Limits {
        // A read or a delete.
        std::chrono::milliseconds call{std::chrono::seconds(5)};
        // An add, which may wait for the person to unlock the keyring.
        std::chrono::milliseconds add{std::chrono::seconds(90)};
    };

    // The schema name written into each item's "xdg:schema" attribute.
    static constexpr auto schemaName = "com.Quorvale.Orlenta.MacMonitor.Secret";

    // `label`: what the desktop's password manager shows for the item.
    explicit SecretServiceStore(QString label);
    SecretServiceStore(QString label, Limits limits);

    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override;
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override;
    // Fails as unavailable when the default collection is locked (or there is none), instead of
    // asking the person to unlock it.
    std::expected<void, SecretStoreFailure> addWithoutAsking(const QString& service, const QString& account,
                                                             const QByteArray& secret) override;
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override;

private:
    std::expected<void, SecretStoreFailure> store(const QString& service, const QString& account,
                                                  const QByteArray& secret, bool mayAsk);

    QString m_label;
    Limits m_limits;
};

} // namespace qv
