/*
 * Removes the extended attributes named by names() from a path and, if it is a folder, from
 * everything below it. The names are turned into Latin-1 bytes once. Each item then has each
 * attribute removed with lremovexattr, which acts on a link itself and not on its target. A
 * removal that fails is passed over.
 */
#include "Platform/DownloadMarks.h"

#include <QFile>

#include <filesystem>
#include <sys/xattr.h>

namespace qv {

QStringList DownloadMarks::names() {
    return {QStringLiteral("user.xdg.origin.url"), QStringLiteral("user.xdg.referrer.url")};
}

void DownloadMarks::clear(const QString& path) {
    const QList<QByteArray> attributes = [] {
        QList<QByteArray> list;
        for (const QString& name : names()) {
            list << name.toLatin1();
        }
        return list;
    }();
    const auto clearOne = [&](const std::filesystem::path& item) {
        for (const QByteArray& attribute : attributes) {
            ::lremovexattr(item.c_str(), attribute.constData());
        }
    };
    const std::filesystem::path root(QFile::encodeName(path).toStdString());
    clearOne(root);
    // If the walk cannot open a folder or move on, it stops there and reports nothing; the root
    // has already been cleared by then.
    std::error_code error;
    // Links to folders are not followed: their own marks go, nothing behind them is touched.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        clearOne(it->path());
    }
}

} // namespace qv
