#include "Platform/Linux/FileSecretStore.h"

#include "Platform/PrivateFile.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

SecretStoreFailure unavailable(const QString& reason) {
    return {SecretStoreFailure::Kind::Unavailable, QStringLiteral("secret file: %1").arg(reason)};
}

} // namespace

QString FileSecretStore::standardFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quorvale/secrets");
}

FileSecretStore::FileSecretStore(QString folder)
    : m_folder(std::move(folder)) {
}

QString FileSecretStore::itemPath(const QString& service, const QString& account) const {
    // Percent-encoding leaves only letters, digits and "-._~": no separator, and "@" cannot occur
    // inside either part, so every pair has its own name.
    const QByteArray name = QUrl::toPercentEncoding(service) + '@' + QUrl::toPercentEncoding(account);
    return m_folder + QLatin1Char('/') + QString::fromLatin1(name);
}

std::expected<bool, SecretStoreFailure> FileSecretStore::checkFolder() const {
    struct stat info {};
    if (::lstat(QFile::encodeName(m_folder).constData(), &info) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return std::unexpected(unavailable(QStringLiteral("cannot look at %1: %2")
                                               .arg(m_folder, QString::fromLocal8Bit(std::strerror(errno)))));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(unavailable(QStringLiteral("%1 is not a folder of this user").arg(m_folder)));
    }
    return true;
}

std::expected<std::optional<QByteArray>, SecretStoreFailure> FileSecretStore::read(const QString& service,
                                                                                   const QString& account) {
    const auto folder = checkFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (!*folder) {
        return std::optional<QByteArray>();
    }
    const QString path = itemPath(service, account);
    auto bytes = PrivateFile::read(path, maximumItemSize);
    if (!bytes) {
        return std::unexpected(unavailable(bytes.error()));
    }
    return std::move(*bytes);
}

std::expected<void, SecretStoreFailure> FileSecretStore::add(const QString& service, const QString& account,
                                                             const QByteArray& secret) {
    if (auto made = PrivateFile::ensureDirectory(m_folder); !made) {
        return std::unexpected(unavailable(made.error()));
    }
    if (auto written = PrivateFile::writeAtomically(itemPath(service, account), secret); !written) {
        return std::unexpected(SecretStoreFailure{SecretStoreFailure::Kind::Refused,
                                                  QStringLiteral("secret file: %1").arg(written.error())});
    }
    return {};
}

std::expected<void, SecretStoreFailure> FileSecretStore::remove(const QString& service,
                                                                const QString& account) {
    const auto folder = checkFolder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (!*folder) {
        return {};
    }
    if (auto removed = PrivateFile::remove(itemPath(service, account)); !removed) {
        return std::unexpected(unavailable(removed.error()));
    }
    return {};
}

} // namespace qv
