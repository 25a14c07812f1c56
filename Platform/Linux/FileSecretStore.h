#pragma once

#include "Platform/SecretStore.h"

namespace qv {

// Secret items as files readable only by the user: one file per item (mode 0600) in a folder of
// the user's with mode 0700. Files are replaced atomically and no symbolic link is followed. This
// is the store for desktops without a Secret Service; it protects the secret by file modes only.
class FileSecretStore : public SecretStore {
public:
    // Items larger than this are not read.
    static constexpr qint64 maximumItemSize = 64 * 1024;

    // $XDG_DATA_HOME/Quorvale/secrets (XDG_DATA_HOME defaults to ~/.local/share).
    static QString standardFolder();

    explicit FileSecretStore(QString folder);

    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override;
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override;
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override;

    // Where the item for `service` and `account` is kept.
    QString itemPath(const QString& service, const QString& account) const;

private:
    // Whether the folder is there and safe to read from; absent when there is no folder.
    std::expected<bool, SecretStoreFailure> checkFolder() const;

    QString m_folder;
};

} // namespace qv
