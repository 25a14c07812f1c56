/*
 * POSIX file calls behind the reading buffer. Reads are size-bounded and accept only a regular
 * file. A save writes a mkostemp file beside the target, fsyncs and closes it, renames it over the
 * target and then syncs the folder. Descriptor closes any open descriptor on every early return.
 * Temporary names share a fixed infix and random length, which removeLeftovers matches to delete
 * files a crashed save left behind.
 */
#include "Core/Monitoring/MonitorReadingBufferFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// The new file of a save is the target's name with this suffix and six random characters.
constexpr char leftoverInfix[] = ".new-";
// mkostemp needs exactly six trailing X characters in its template; removeLeftovers matches the
// same count with ? wildcards.
constexpr int leftoverRandomLength = 6;

// Builds log text such as "cannot open /path: No such file or directory" from an errno value that
// the caller passes in.
QString failure(const char* what, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

// Owns one file descriptor; a negative value means none, so a failed open still destroys cleanly.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; the close of a written file can report a late write error.
    bool close() {
        const int fd = m_fd;
        // Marked closed first, so the destructor never closes the same descriptor a second time.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Loops because write may take fewer bytes than asked; an interrupted call is retried, and any
// other error returns false with errno still set for the caller.
bool writeAll(int fd, const char* data, qint64 size) {
    qint64 written = 0;
    while (written < size) {
        const auto result = ::write(fd, data + written, static_cast<size_t>(size - written));
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += result;
    }
    return true;
}

// On ENOENT the parent is created first by recursion and the mkdir is tried once more; the
// recursion stops at a path that is its own parent, such as "/".
std::expected<void, QString> makeFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) == 0) {
        return {};
    }
    int error = errno;
    if (error == ENOENT) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder) {
            return std::unexpected(failure("cannot create folder", folder, error));
        }
        if (auto made = makeFolder(parent); !made) {
            return made;
        }
        if (::mkdir(native.constData(), 0700) == 0) {
            return {};
        }
        error = errno;
    }
    struct stat info {};
    // An existing entry counts as success only when it is a directory; an existing file is
    // reported as ENOTDIR.
    if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return {};
    }
    return std::unexpected(failure("cannot create folder", folder, error == EEXIST ? ENOTDIR : error));
}

// Best effort: if the folder cannot be opened or synced, the rename has still happened.
void syncFolder(const QByteArray& folder) {
    Descriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
}

} // namespace

std::expected<std::optional<QByteArray>, QString> MonitorReadingBufferFile::read(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO at the path; the regular-file check then
    // refuses it.
    Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<QByteArray>();
        }
        return std::unexpected(failure("cannot open", path, errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(failure("cannot look at", path, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(QStringLiteral("not a regular file: %1").arg(path));
    }
    if (info.st_size > maximumSize) {
        return std::unexpected(QStringLiteral("file too large: %1").arg(path));
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size) + 1);
    char chunk[65536];
    while (true) {
        const auto got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failure("cannot read", path, errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, got);
        // Checked again while reading, because the file may have grown since fstat.
        if (bytes.size() > maximumSize) {
            return std::unexpected(QStringLiteral("file too large: %1").arg(path));
        }
    }
    // An empty file comes back as an empty array; only a missing file gives nothing.
    return std::optional<QByteArray>(std::move(bytes));
}

std::expected<void, QString> MonitorReadingBufferFile::writeAtomically(const QString& path,
                                                                       const QByteArray& bytes) {
    const QString folder = QFileInfo(path).path();
    if (auto made = makeFolder(folder); !made) {
        return made;
    }
    // For /data/buf.json the template is /data/buf.json.new-XXXXXX; mkostemp fills in the X
    // characters in newPath itself, and later calls use that real name.
    QByteArray newPath = QFile::encodeName(path) + leftoverInfix + QByteArray(leftoverRandomLength, 'X');
    // mkostemp creates the file exclusively with mode 0600, so nothing else can be behind the name.
    Descriptor file(::mkostemp(newPath.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(failure("cannot create a file beside", path, errno));
    }
    // errno is read as the argument before unlink runs, so the reported error is the write's own.
    const auto discard = [&newPath](int error, const QString& target) {
        ::unlink(newPath.constData());
        return std::unexpected(failure("cannot write", target, error));
    };
    // The fsync comes before the rename, so the new content is on disk before its name replaces
    // the old file.
    if (!writeAll(file.get(), bytes.constData(), bytes.size()) || ::fsync(file.get()) != 0) {
        return discard(errno, path);
    }
    if (!file.close()) {
        return discard(errno, path);
    }
    // The new file is in the same folder, so rename replaces the target in one step.
    if (::rename(newPath.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(newPath.constData());
        return std::unexpected(failure("cannot replace", path, error));
    }
    // The rename is only durable once the folder's entry is on disk.
    syncFolder(QFile::encodeName(folder));
    return {};
}

std::expected<void, QString> MonitorReadingBufferFile::remove(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return std::unexpected(failure("cannot remove", path, errno));
    }
    return {};
}

void MonitorReadingBufferFile::removeLeftovers(const QString& path) {
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1String(leftoverInfix);
    const QDir folder = target.dir();
    // Hidden is included so leftovers of a target whose name starts with a dot are matched too;
    // unlink errors are ignored.
    const QStringList names = folder.entryList({prefix + QString(leftoverRandomLength, u'?')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

} // namespace qv
