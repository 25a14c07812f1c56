#pragma once

#include "Platform/SecretStore.h"

#include <functional>
#include <mutex>

namespace qv {

// Secret items as files readable only by the user: one file per item (mode 0600) in a folder of
// the user's with mode 0700. Files are replaced atomically and no symbolic link is followed. This
// is the store for desktops without a Secret Service; it protects the secret by file modes only.
//
// The store is trusted only when it is the user's alone: a folder of another user's, or one that
// others may enter, and an item file of another user's, or one with any group or other permission,
// make the store unavailable (nothing is read from it or written beside it; the folder's mode is
// never widened or narrowed). The folder and the file are checked on what was opened, so nothing
// swapped in after the check is used. Each new reason the store cannot be used is noted once.
// Safe to call from any thread.
class FileSecretStore : public SecretStore {
public:
    // Items larger than this are not read.
    static constexpr qint64 maximumItemSize = 64 * 1024;

    // Told, once for each new reason, why the store cannot be used; the text never holds a secret.
    using Note = std::function<void(const QString& line)>;

    // $XDG_DATA_HOME/Quorvale/secrets (XDG_DATA_HOME defaults to ~/.local/share).
    static QString standardFolder();

    explicit FileSecretStore(QString folder, Note note = {});

    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override;
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override;
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override;

    // Where the item for `service` and `account` is kept.
    QString itemPath(const QString& service, const QString& account) const;

private:
    // An unavailable store's failure for `reason`, noted when the reason is new.
    SecretStoreFailure unavailable(const QString& reason);
    // The store is usable again: a later failure is noted even when its reason was noted before.
    void usable();

    QString m_folder;
    Note m_note;
    std::mutex m_noteMutex;
    QString m_noted;
};

} // namespace qv
