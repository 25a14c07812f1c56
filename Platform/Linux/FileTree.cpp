/*
 * Copies, moves, removes and checks trees of files through folder descriptors, never following a
 * link, so each step acts on the item that was opened rather than on a path that may since have
 * changed. copyAt recurses through folders: it recreates links, copies file contents with
 * copyContents and sets permissions last through copiedMode. checkTree and safelyOwned walk a tree
 * and reject items that others could change. removeAt and moveAt work inside folders held open by
 * a CheckedFolder. Listings come from FolderListing, and system error numbers are turned into text
 * by systemError.
 */
#include "Platform/FileTree.h"

#include "Platform/Linux/FolderListing.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv {

namespace {

QString systemError(const QString& what, int error) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Owns one file descriptor and closes it when destroyed. It can be moved into but not copied, and
// -1 means it holds none.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes what it holds, then takes over the other's descriptor and leaves the other empty.
    // Assigning an object to itself keeps its descriptor open.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Copies the contents of one open file into another, in the kernel where the file system allows.
bool copyContents(int in, int out, off_t size) {
    // `size` is the length measured when the file was opened. Each copy_file_range call asks for
    // all the bytes still left, and the loop runs until that many have been copied.
    off_t left = size;
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            // These errors mean the kernel cannot copy between these two files, so copying falls
            // back to read and write. Both offsets were moved on by any kernel copy already done,
            // so the plain copy goes on from where it stopped.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                kernelCopy = false;
                break;
            }
            return false;
        }
        if (copied == 0) {
            break; // the file shrank while being copied
        }
        left -= copied;
    }
    if (kernelCopy) {
        return true;
    }
    // The buffer is 128 KiB. The plain copy runs to the end of the file, not to `size`, so a file
    // that grew is copied whole.
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        // A write may take fewer bytes than asked, so it is repeated until the whole chunk is out.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            written += put;
        }
    }
}

// The permission bits a copy of an item with `mode` gets.
mode_t copiedMode(mode_t mode, FileTree::Modes modes) {
    // With `kept`, the item's own bits stay, including setuid, setgid and sticky: 04755 stays
    // 04755. Otherwise folders and anything that someone may execute become 0755, and the rest
    // become 0644. For example, 0700 becomes 0755 and 0600 becomes 0644.
    if (modes == FileTree::Modes::kept) {
        return mode & 07777;
    }
    return S_ISDIR(mode) || (mode & 0111) != 0 ? 0755 : 0644;
}

// Copies `name` inside the folder `fromDir` to `name` inside `toDir` (or an absolute path when the
// folder descriptor is AT_FDCWD). Returns an error text on failure.
std::expected<void, QString> copyAt(int fromDir, const QByteArray& fromName, int toDir,
                                    const QByteArray& toName, const QString& shownFrom,
                                    FileTree::Modes modes) {
    struct stat info {};
    if (::fstatat(fromDir, fromName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(systemError(shownFrom, errno));
    }
    if (S_ISLNK(info.st_mode)) {
        // The link's own size gives the length of its target, and a size of 0 falls back to
        // PATH_MAX. The one extra byte tells a full read from a cut-off one: a read that fills the
        // buffer means the target is longer than expected and is reported as too long.
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlinkat(fromDir, fromName.constData(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            return std::unexpected(systemError(shownFrom, length < 0 ? errno : ENAMETOOLONG));
        }
        target[static_cast<size_t>(length)] = '\0';
        if (::symlinkat(target.data(), toDir, toName.constData()) != 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        return {};
    }
    if (S_ISREG(info.st_mode)) {
        // O_NONBLOCK keeps the open from waiting if a FIFO has been swapped in; the fstat below
        // then rejects it.
        Fd in(::openat(fromDir, fromName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (in.get() < 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        // The item may have been swapped since it was looked at: copy only what is a file now.
        if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::unexpected(QStringLiteral("%1: not a file any more").arg(shownFrom));
        }
        // O_EXCL with O_NOFOLLOW makes the copy fail, rather than overwrite or follow, when
        // anything, even a link, already sits at the destination. Mode 0600 keeps the file private
        // until its final mode is set.
        Fd out(
            ::openat(toDir, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.get() < 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        if (!copyContents(in.get(), out.get(), info.st_size)) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        // Set after the contents are in, and whatever the umask says.
        if (::fchmod(out.get(), copiedMode(info.st_mode, modes)) != 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        Fd in(::openat(fromDir, fromName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (in.get() < 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        // The folder is created as 0700, so only the user can reach it while it fills. Its final
        // mode is set after all the children are in, which also lets a copy of a read-only folder
        // be filled.
        if (::mkdirat(toDir, toName.constData(), 0700) != 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        // The new folder is reopened by name without following a link, and every child is created
        // through this descriptor.
        Fd out(::openat(toDir, toName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (out.get() < 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        const auto names = FolderListing::names(in.get());
        if (!names) {
            return std::unexpected(systemError(shownFrom, names.error()));
        }
        // The first child that fails stops the copy and its error is returned. What was copied
        // before it stays at the destination.
        for (const QByteArray& name : *names) {
            if (auto copied = copyAt(in.get(), name, out.get(), name,
                                     shownFrom + u'/' + QFile::decodeName(name), modes);
                !copied) {
                return copied;
            }
        }
        if (::fchmod(out.get(), copiedMode(info.st_mode, modes)) != 0) {
            return std::unexpected(systemError(shownFrom, errno));
        }
        return {};
    }
    return std::unexpected(QStringLiteral("%1: not a file, folder or symbolic link").arg(shownFrom));
}

// Whether an item with `info` may stay as it is in a folder only `uid` and root may change.
bool safelyOwned(const struct stat& info, uid_t uid) {
    // The item must be owned by `uid` or by root. Anything but a link must also have no setuid,
    // setgid or sticky bit and no write permission for group or others: 0644 passes, while 0664
    // and 01777 fail. A link's own mode is not checked, since Linux does not use it.
    if (info.st_uid != uid && info.st_uid != 0) {
        return false;
    }
    return S_ISLNK(info.st_mode) || (info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | 022)) == 0;
}

// Checks the open folder `dir` and everything below it.
std::expected<void, QString> checkTree(int dir, const QString& shown, uid_t uid) {
    // Every name is read before any is looked at: a listing that fails part way fails the check
    // rather than passing what it did not reach.
    const auto names = FolderListing::names(dir);
    if (!names) {
        return std::unexpected(systemError(shown, names.error()));
    }
    for (const QByteArray& name : *names) {
        const QString path = shown + u'/' + QFile::decodeName(name);
        struct stat info {};
        if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(systemError(path, errno));
        }
        if (!safelyOwned(info, uid)) {
            return std::unexpected(QStringLiteral("%1 may be changed by others").arg(path));
        }
        // Only folders are descended into. A link is checked only for its owner and is never
        // followed.
        if (S_ISDIR(info.st_mode)) {
            Fd child(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                return std::unexpected(systemError(path, errno));
            }
            if (auto checked = checkTree(child.get(), path, uid); !checked) {
                return checked;
            }
        }
    }
    return {};
}

// Removes `name` inside the open folder `dir` and everything below it, never following a link. A
// missing item is fine. Fails with the system's error number.
std::expected<void, int> removeAt(int dir, const QByteArray& name) {
    struct stat info {};
    if (::fstatat(dir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing item at the first look counts as already removed.
        return errno == ENOENT ? std::expected<void, int>() : std::unexpected(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(errno);
        }
        return {};
    }
    // O_NOFOLLOW with O_DIRECTORY: if the folder has been swapped for a link, the open fails
    // instead of emptying the link's target.
    Fd folder(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::unexpected(errno);
    }
    const auto names = FolderListing::names(folder.get());
    if (!names) {
        return std::unexpected(names.error());
    }
    // Children go first, depth first, because a folder can only be removed once it is empty.
    for (const QByteArray& child : *names) {
        if (auto removed = removeAt(folder.get(), child); !removed) {
            return removed;
        }
    }
    if (::unlinkat(dir, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(errno);
    }
    return {};
}

// Moves `fromName` inside the open folder `fromDir` to `toName` inside `toDir`, never replacing
// what is there. Fails with the system's error number.
std::expected<void, int> moveAt(int fromDir, const QByteArray& fromName, int toDir,
                                const QByteArray& toName) {
    // RENAME_NOREPLACE does the check and the rename in one step, failing with EEXIST when the
    // destination exists.
    if (::renameat2(fromDir, fromName.constData(), toDir, toName.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL or ENOSYS means the flag is not supported here; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) {
        return std::unexpected(errno);
    }
    // A file system without the no-replace flag: check, then rename, both in the folders held open.
    struct stat info {};
    // Anything found at the destination, even a dangling link, stops the move.
    if (::fstatat(toDir, toName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(EEXIST);
    }
    if (errno != ENOENT) {
        return std::unexpected(errno);
    }
    if (::renameat(fromDir, fromName.constData(), toDir, toName.constData()) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

} // namespace

// The named item must be a folder: O_DIRECTORY makes a file fail and O_NOFOLLOW makes a link fail.
// The folder itself is checked first, then everything inside it, against the CheckedFolder's uid.
std::expected<void, QString> FileTree::checkOwnership(const CheckedFolder& folder, const QString& name) {
    const QString shown = folder.path() + u'/' + name;
    const QByteArray native = QFile::encodeName(name);
    Fd item(
        ::openat(folder.descriptor(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (item.get() < 0 || ::fstat(item.get(), &info) != 0) {
        return std::unexpected(systemError(shown, errno));
    }
    if (!safelyOwned(info, folder.uid())) {
        return std::unexpected(QStringLiteral("%1 may be changed by others").arg(shown));
    }
    return checkTree(item.get(), shown, folder.uid());
}

std::expected<void, QString> FileTree::copy(const QString& from, const QString& to, Modes modes) {
    // Both paths are used as given, from the current directory. Only the last part of each path is
    // kept from being followed as a link.
    return copyAt(AT_FDCWD, QFile::encodeName(from), AT_FDCWD, QFile::encodeName(to), from, modes);
}

std::expected<void, QString> FileTree::copy(const QString& from, const CheckedFolder& into,
                                            const QString& name, Modes modes) {
    // The destination name is created inside the checked folder's descriptor, so a path changed
    // above that folder cannot redirect it.
    return copyAt(AT_FDCWD, QFile::encodeName(from), into.descriptor(), QFile::encodeName(name), from, modes);
}

std::expected<void, QString> FileTree::move(const CheckedFolder& from, const QString& fromName,
                                            const CheckedFolder& to, const QString& toName) {
    if (auto moved = moveAt(from.descriptor(), QFile::encodeName(fromName), to.descriptor(),
                            QFile::encodeName(toName));
        !moved) {
        // The text reads, for example, "cannot move /a/b to /c/d: File exists".
        return std::unexpected(systemError(
            QStringLiteral("cannot move %1/%2 to %3/%4").arg(from.path(), fromName, to.path(), toName),
            moved.error()));
    }
    return {};
}

std::expected<void, QString> FileTree::remove(const CheckedFolder& folder, const QString& name) {
    if (auto removed = removeAt(folder.descriptor(), QFile::encodeName(name)); !removed) {
        return std::unexpected(
            systemError(QStringLiteral("cannot remove %1/%2").arg(folder.path(), name), removed.error()));
    }
    return {};
}

std::expected<void, QString> FileTree::remove(const QString& path) {
    std::error_code error;
    // Unlike the descriptor-based remove above, this removes a plain path. A link is removed
    // rather than its target, and a path that does not exist is not an error.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error) {
        return std::unexpected(
            QStringLiteral("cannot remove %1: %2").arg(path, QString::fromStdString(error.message())));
    }
    return {};
}

} // namespace qv
