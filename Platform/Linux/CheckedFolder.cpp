/*
 * Opens folders by descriptor, one path component at a time, refusing any folder on the way that
 * an account other than a given one or root could change. `open` walks from a top folder to a path
 * and resolves links itself, so their targets are checked too and `..` goes back to the folder
 * really above. `child` descends below an opened folder but refuses links, `.` and `..`. The final
 * descriptor is shared by copies and closed with the last one; `anchored` and `isWritable` work
 * through it rather than through the path.
 */
#include "Platform/CheckedFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

// As many links as the kernel follows in one path.
constexpr int maxLinks = 40;

QString systemError(const QString& what, int error) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// The returned pointer owns the descriptor; its deleter closes it when the last copy is gone.
std::shared_ptr<const int> hold(int descriptor) {
    return std::shared_ptr<const int>(new int(descriptor), [](const int* held) {
        ::close(*held);
        delete held;
    });
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// A folder on the way is fine when only `uid` and root may change it.
std::expected<void, QString> checkFolder(int descriptor, const QString& shown, unsigned uid) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        return std::unexpected(systemError(shown, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(QStringLiteral("%1 is not a folder").arg(shown));
    }
    // 022 are the group and other write bits; either one set, or an owner other than `uid` and
    // root, fails the folder.
    if ((info.st_uid != uid && info.st_uid != 0) || (info.st_mode & 022) != 0) {
        return std::unexpected(QStringLiteral("%1 may be changed by others").arg(shown));
    }
    return {};
}

// Opens the folder `name` inside `parent` without following a link; with `create`, makes it when
// it is missing. Returns the descriptor, or -1 with errno set.
int openStep(int parent, const QByteArray& name, bool create) {
    // O_NOFOLLOW makes a link fail (ELOOP or ENOTDIR) so the caller decides about it; only a
    // missing entry with `create` goes on to be made.
    int descriptor = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENOENT || !create) {
        return descriptor;
    }
    const bool made = ::mkdirat(parent, name.constData(), 0755) == 0;
    // EEXIST means the folder appeared in between; it is then opened, but its mode is left alone
    // since it was not made here.
    if (!made && errno != EEXIST) {
        return -1;
    }
    descriptor = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Whatever the umask says, a made folder is writable by this account only.
    if (descriptor >= 0 && made && ::fchmod(descriptor, 0755) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

// The target of the link `name` inside `folder`, when it is a link.
std::optional<QByteArray> linkTarget(int folder, const QByteArray& name, struct stat& info) {
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
        return std::nullopt;
    }
    // One byte more than the recorded size (4096 when none is recorded), so a target that grew
    // since fstatat fills the buffer and is refused rather than cut short.
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1);
    const ssize_t length = ::readlinkat(folder, name.constData(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    return QByteArray(target.data(), length);
}

} // namespace

std::expected<CheckedFolder, QString> CheckedFolder::open(const QString& path, const Walk& walk) {
    const QString top = QDir::cleanPath(walk.top);
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean) || !QDir::isAbsolutePath(top)) {
        return std::unexpected(QStringLiteral("%1 is not an absolute path").arg(path));
    }
    // `rest` is the path below the top: top /srv and path /srv/a/b give a/b; path /srv itself
    // leaves it empty and the walk ends at the top.
    QString rest;
    if (top == u"/") {
        rest = clean.mid(1);
    } else if (clean.startsWith(top + u'/')) {
        rest = clean.mid(top.size() + 1);
    } else if (clean != top) {
        return std::unexpected(QStringLiteral("%1 is not inside %2").arg(clean, top));
    }

    // The folders from the top to where the walk stands, as they really lie (a link's target
    // replaces the link), so ".." goes back to the folder really above.
    std::vector<std::shared_ptr<const int>> folders;
    QStringList shown;
    // Used again when an absolute link target sends the walk back to the top, which must pass the
    // same check each time.
    const auto startAtTop = [&]() -> std::expected<void, QString> {
        folders.clear();
        shown.clear();
        const int descriptor = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) {
            return std::unexpected(systemError(top, errno));
        }
        folders.push_back(hold(descriptor));
        shown << top;
        return checkFolder(descriptor, top, walk.uid);
    };
    if (auto started = startAtTop(); !started) {
        return std::unexpected(started.error());
    }
    std::deque<QString> pending;
    for (const QString& name : rest.split(u'/', Qt::SkipEmptyParts)) {
        pending.push_back(name);
    }
    int links = 0;
    while (!pending.empty()) {
        const QString name = pending.front();
        pending.pop_front();
        if (name == u".") {
            continue;
        }
        if (name == u"..") {
            // At the top, `..` fails unless the top is the root, where it stays put.
            if (folders.size() > 1) {
                folders.pop_back();
                shown.removeLast();
            } else if (top != u"/") {
                return std::unexpected(QStringLiteral("%1 leads outside %2").arg(clean, top));
            }
            continue;
        }
        const QString here = joined(shown.last(), name);
        const QByteArray native = QFile::encodeName(name);
        const int parent = *folders.back();
        const int descriptor = openStep(parent, native, walk.create);
        if (descriptor < 0) {
            const int error = errno;
            struct stat info {};
            // After a failed step only a link is followed, and only when it is owned by `uid` or
            // root; anything else ends the walk with the error.
            const auto target =
                (error == ELOOP || error == ENOTDIR) ? linkTarget(parent, native, info) : std::nullopt;
            if (!target) {
                return std::unexpected(error == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(here)
                                                        : systemError(here, error));
            }
            if (info.st_uid != walk.uid && info.st_uid != 0) {
                return std::unexpected(QStringLiteral("%1 may be changed by others").arg(here));
            }
            // Counts every link followed in the whole walk, so a cycle of links ends after 40.
            if (++links > maxLinks) {
                return std::unexpected(systemError(here, ELOOP));
            }
            const QString to = QFile::decodeName(*target);
            const QStringList parts = to.split(u'/', Qt::SkipEmptyParts);
            // The target's parts go in front of what is pending, in order: at a/l/c with l
            // pointing to x/y, the queue becomes x, y, c, walked from the folder holding l.
            for (auto part = parts.crbegin(); part != parts.crend(); ++part) {
                pending.push_front(*part);
            }
            // An absolute target restarts from the top, which only a root top allows.
            if (to.startsWith(u'/')) {
                if (top != u"/") {
                    return std::unexpected(QStringLiteral("%1 leads outside %2").arg(here, top));
                }
                if (auto restarted = startAtTop(); !restarted) {
                    return std::unexpected(restarted.error());
                }
            }
            continue;
        }
        auto held = hold(descriptor);
        if (auto checked = checkFolder(descriptor, here, walk.uid); !checked) {
            return std::unexpected(checked.error());
        }
        folders.push_back(std::move(held));
        shown << here;
    }
    // The path reported is the clean one asked for, not the resolved one.
    return CheckedFolder(folders.back(), clean, walk.uid);
}

std::expected<CheckedFolder, QString> CheckedFolder::child(const QString& relative, bool create) const {
    std::shared_ptr<const int> folder = m_descriptor;
    QString here = m_path;
    for (const QString& name : relative.split(u'/', Qt::SkipEmptyParts)) {
        here = joined(here, name);
        // Unlike `open`, no step may climb or stay put, and links are refused, so each step goes
        // one folder further down.
        if (name == u"." || name == u"..") {
            return std::unexpected(QStringLiteral("%1 is not a plain path below %2").arg(relative, m_path));
        }
        const QByteArray native = QFile::encodeName(name);
        const int descriptor = openStep(*folder, native, create);
        if (descriptor < 0) {
            const int error = errno;
            struct stat info {};
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(*folder, native.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return std::unexpected(QStringLiteral("%1 is a link").arg(here));
            }
            return std::unexpected(error == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(here)
                                                    : systemError(here, error));
        }
        auto held = hold(descriptor);
        if (auto checked = checkFolder(descriptor, here, m_uid); !checked) {
            return std::unexpected(checked.error());
        }
        folder = std::move(held);
    }
    return CheckedFolder(folder, here, m_uid);
}

QString CheckedFolder::pathOf(const QString& name) const {
    return joined(m_path, name);
}

QString CheckedFolder::anchored(const QString& relative) const {
    // A path through this process's descriptor table that reaches this very folder even if its
    // name now leads elsewhere: descriptor 7 and a/b give /proc/self/fd/7/a/b.
    const QString folder = QStringLiteral("/proc/self/fd/%1").arg(*m_descriptor);
    return relative.isEmpty() ? folder : folder + u'/' + relative;
}

bool CheckedFolder::isWritable() const {
    // AT_EACCESS checks with the effective ids, the ones a later write runs with.
    return ::faccessat(*m_descriptor, ".", W_OK, AT_EACCESS) == 0;
}

} // namespace qv
