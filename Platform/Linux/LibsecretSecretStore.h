#pragma once

#include "Platform/SecretStore.h"

namespace qv {

// Secret items in the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet), through
// libsecret's synchronous calls on the session bus. Each item carries the attributes "service" and
// "account" and lives in the default collection. No session bus, no Secret Service, a locked
// collection or a refused unlock make the store unavailable.
class LibsecretSecretStore : public SecretStore {
public:
    // The label the desktop's password manager shows for the item.
    explicit LibsecretSecretStore(QString label);

    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override;
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override;
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override;

private:
    QString m_label;
};

} // namespace qv
