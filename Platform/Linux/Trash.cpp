/*
 * Moves an item into the user's home trash in the freedesktop.org layout, working from folder
 * descriptors rather than paths. `moveToTrash` walks ~/.local/share/Trash through `ownFolder`,
 * making any missing level, and keeps each opened descriptor in a `Folders` list that closes them
 * all on every return. It then claims a free .trashinfo record name, writes the record, and
 * renames the item into "files" under the same name.
 */
#include "Platform/Trash.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// A folder owned by `uid` and writable by nobody else: opened (or made) inside `parent` without
// following a link. -1 when there is no such folder.
int ownFolder(int parent, const char* name, uid_t uid) {
    // EEXIST is accepted because the folder may already exist; the open and the owner and mode
    // checks then decide. A folder with mode 0775, for example, is refused because group write is
    // set (022).
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (folder >= 0 && (::fstat(folder, &info) != 0 || info.st_uid != uid || (info.st_mode & 022) != 0)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

class Folders {
public:
    ~Folders() {
        for (const int fd : m_fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Even -1 is stored, so the caller can add and test in one step; the destructor skips negative
    // descriptors.
    int add(int fd) {
        m_fds.push_back(fd);
        return fd;
    }

private:
    std::vector<int> m_fds;
};

} // namespace

bool Trash::moveToTrash(const CheckedFolder& folder, const QString& name, const CheckedFolder& home) {
    const uid_t uid = ::geteuid();
    // The method refuses to run as root, and refuses any name that is not a single entry in
    // `folder`.
    if (uid == 0 || name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..") {
        return false;
    }
    struct stat info {};
    if (::fstat(home.descriptor(), &info) != 0 || info.st_uid != uid) {
        return false;
    }
    Folders folders;
    int trash = home.descriptor();
    for (const char* step : {".local", "share", "Trash"}) {
        trash = folders.add(ownFolder(trash, step, uid));
        if (trash < 0) {
            return false;
        }
    }
    const int files = folders.add(ownFolder(trash, "files", uid));
    const int records = folders.add(ownFolder(trash, "info", uid));
    if (files < 0 || records < 0) {
        return false;
    }

    const QString path = folder.pathOf(name);
    const QByteArray item = QFile::encodeName(name);
    // The record holds the item's full path, percent-encoded except for slashes, and the local
    // time to the second: cutting the ISO form at 19 characters drops any offset.
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(path, "/") + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + '\n';
    // The first try uses the name unchanged and later tries append " 2", " 3" and so on; after 999
    // taken names the method gives up.
    for (int number = 1; number < 1000; ++number) {
        const QByteArray entry =
            QFile::encodeName(number == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(number));
        const QByteArray recordName = entry + ".trashinfo";
        // The record's name is taken atomically (O_EXCL), so two items of one name get two names,
        // and the record is written before the item moves in under the same name.
        const int out = ::openat(records, recordName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        const bool written =
            ::write(out, record.constData(), static_cast<size_t>(record.size())) == record.size();
        ::close(out);
        // RENAME_NOREPLACE fails with EEXIST when "files" already holds that name; the record is
        // then removed and the next number is tried, while any other failure removes the record
        // and stops.
        if (written && ::renameat2(folder.descriptor(), item.constData(), files, entry.constData(),
                                   RENAME_NOREPLACE) == 0) {
            return true;
        }
        // errno is saved first, because unlinkat may change it.
        const int error = errno;
        ::unlinkat(records, recordName.constData(), 0);
        if (!written || error != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace qv
