/*
 * Keeps secrets as one file per service and account in a private folder, using PrivateFile for the
 * folder checks and atomic writes. Each operation opens the folder anew. read and remove take a
 * missing folder as an empty store, while add creates it. A failure to open or check the folder
 * goes through unavailable, which passes each new reason once to the note callback under a mutex.
 * A success calls usable, so the same reason is noted again after the store has recovered.
 */
#include "Platform/Linux/FileSecretStore.h"

#include "Platform/PrivateFile.h"

#include <QStandardPaths>
#include <QUrl>

namespace qv {

namespace {

// Percent-encoding leaves only letters, digits and "-._~": no separator, and "@" cannot occur inside
// either part, so every pair has its own name.
QString itemName(const QString& service, const QString& account) {
    // For example, service "a b" and account "x@y" give the file name "a%20b@x%40y".
    return QString::fromLatin1(QUrl::toPercentEncoding(service) + '@' + QUrl::toPercentEncoding(account));
}

} // namespace

QString FileSecretStore::standardFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvale/secrets");
}

FileSecretStore::FileSecretStore(QString folder, Note note)
    : m_folder(std::move(folder))
    , m_note(std::move(note)) {
}

QString FileSecretStore::itemPath(const QString& service, const QString& account) const {
    return m_folder + QLatin1Char('/') + itemName(service, account);
}

SecretStoreFailure FileSecretStore::unavailable(const QString& reason) {
    {
        const std::lock_guard lock(m_noteMutex);
        // The reason is compared with the last one noted, so repeated failures for one cause give
        // a single note. The note runs inside the lock, so notes from several threads do not
        // interleave.
        if (m_note && reason != m_noted) {
            m_noted = reason;
            m_note(QStringLiteral("the token file store is not used: ") + reason);
        }
    }
    return {SecretStoreFailure::Kind::Unavailable, QStringLiteral("secret file: %1").arg(reason)};
}

void FileSecretStore::usable() {
    const std::lock_guard lock(m_noteMutex);
    m_noted.clear();
}

std::expected<std::optional<QByteArray>, SecretStoreFailure> FileSecretStore::read(const QString& service,
                                                                                   const QString& account) {
    const auto folder = PrivateFile::Folder::open(m_folder);
    if (!folder) {
        return std::unexpected(unavailable(folder.error()));
    }
    // An empty result means there is no folder to read from; this is reported as no item, not as a
    // failure.
    if (!*folder) {
        usable();
        return std::optional<QByteArray>();
    }
    // Reads with maximumItemSize as the limit on the item's size.
    auto bytes = (*folder)->read(itemName(service, account), maximumItemSize);
    if (!bytes) {
        return std::unexpected(unavailable(bytes.error()));
    }
    usable();
    return std::move(*bytes);
}

std::expected<void, SecretStoreFailure> FileSecretStore::add(const QString& service, const QString& account,
                                                             const QByteArray& secret) {
    const auto folder = PrivateFile::Folder::make(m_folder);
    if (!folder) {
        return std::unexpected(unavailable(folder.error()));
    }
    usable();
    // When the write fails after the folder was opened or made, the failure is a refusal of this
    // item, not an unavailable store, so it is not noted.
    if (auto written = folder->writeAtomically(itemName(service, account), secret); !written) {
        return std::unexpected(SecretStoreFailure{SecretStoreFailure::Kind::Refused,
                                                  QStringLiteral("secret file: %1").arg(written.error())});
    }
    return {};
}

std::expected<void, SecretStoreFailure> FileSecretStore::remove(const QString& service,
                                                                const QString& account) {
    const auto folder = PrivateFile::Folder::open(m_folder);
    if (!folder) {
        return std::unexpected(unavailable(folder.error()));
    }
    usable();
    // With no folder there is nothing to remove, and removing counts as done.
    if (!*folder) {
        return {};
    }
    if (auto removed = (*folder)->remove(itemName(service, account)); !removed) {
        return std::unexpected(unavailable(removed.error()));
    }
    return {};
}

} // namespace qv
