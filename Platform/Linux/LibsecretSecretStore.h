#pragma once

#include "Platform/SecretStore.h"

#include <chrono>

namespace qv {

// Secret items in the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet) through
// libsecret's asynchronous calls, each run to its end on a main context of the calling thread's
// own and cancelled when it runs past its time limit. Each item carries the attributes "service"
// and "account" and lives in the default collection.
//
// Three cases are told apart: no session bus or no Secret Service on it is `Absent`; a matching
// item that is locked (found without unlocking anything), a denied or dismissed request, and a call
// past its time limit are `Unavailable`; otherwise the service answers. Reading and deleting never
// ask the person to unlock; adding may (the desktop shows its own prompt), within the longer limit.
// Blocks the calling thread for at most the limit: call it from a worker, never the main thread.
class LibsecretSecretStore : public SecretStore {
public:
    struct Limits {
        // A read or a delete.
        std::chrono::milliseconds call{std::chrono::seconds(5)};
        // An add, which may wait for the person to unlock the keyring.
        std::chrono::milliseconds add{std::chrono::seconds(90)};
    };

    // `label`: what the desktop's password manager shows for the item.
    explicit LibsecretSecretStore(QString label);
    LibsecretSecretStore(QString label, Limits limits);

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
