/*
 * Keeps user-private files on disk, either by path or through a `Folder` that holds its directory
 * open and reaches files relative to that descriptor. Every write goes to a fresh 0600 file named
 * "<target>.new-" plus six random characters, is flushed, renamed over the target and followed by
 * a flush of the folder. On any failure the fresh file is unlinked, and `removeLeftovers` clears
 * the ones an interrupted process left behind. Reads refuse symbolic links and non-regular files,
 * and bound the size both before and during reading. Failures come back as text built by
 * `failure`, with the path and the errno text.
 */
#include "Platform/PrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv::PrivateFile {

namespace {

// The new file of a write is the target's name with this infix and six random characters.
constexpr char leftoverInfix[] = ".new-";
// Six matches the six 'X' that mkostemp replaces, so both writers produce names that
// `removeLeftovers` matches.
constexpr int leftoverRandomLength = 6;

// Takes `error` as an argument because callers capture errno before any cleanup call can overwrite
// it.
QString failure(const char* what, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

// Owns one descriptor and closes it on scope exit; a negative value means nothing is owned.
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
    // Hands the descriptor over without closing it, leaving -1 so the destructor does nothing.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray& bytes) {
    qint64 written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than asked, so the loop resumes at the offset written so
        // far; an EINTR retries, and any other error returns false with errno still set for the
        // caller.
        const auto result =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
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

// The rest of the open file, at most `maximumSize` bytes.
std::expected<std::optional<QByteArray>, QString> readAll(int fd, const QString& path, qint64 maximumSize) {
    QByteArray bytes;
    char buffer[16384];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failure("cannot read", path, errno));
        }
        // A read of zero bytes is end of file.
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
        // Checked after each chunk, so a file that grew after its size was checked is still cut
        // off. With a maximum of 20000, the first 16384 bytes pass and the second chunk fails.
        if (bytes.size() > maximumSize) {
            return std::unexpected(QStringLiteral("file too large: %1").arg(path));
        }
    }
    // The bytes are always present here, even when empty; only callers return the absent value.
    return std::optional<QByteArray>(std::move(bytes));
}

} // namespace

std::expected<void, QString> ensureDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat info {};
    // lstat, not stat, so a symbolic link at the path is seen as a link and refused below instead
    // of being followed.
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return std::unexpected(failure("cannot look at folder", path, errno));
        }
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent != path && !QFileInfo::exists(parent)) {
            // Recurses up until a parent exists, so each missing level is made with mode 0700 and
            // passes the same checks.
            if (auto made = ensureDirectory(parent); !made) {
                return made;
            }
        }
        // EEXIST is tolerated because another process may create the folder in between; the second
        // lstat then checks whatever is there.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(failure("cannot create folder", path, errno));
        }
        if (::lstat(native.constData(), &info) != 0) {
            return std::unexpected(failure("cannot look at folder", path, errno));
        }
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(QStringLiteral("not a folder (or a symbolic link): %1").arg(path));
    }
    if (info.st_uid != ::geteuid()) {
        return std::unexpected(QStringLiteral("folder belongs to another user: %1").arg(path));
    }
    // chmod runs only when group or other bits are set, so a folder that is already 0700 or
    // narrower is left untouched.
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return std::unexpected(failure("cannot narrow the mode of folder", path, errno));
    }
    return {};
}

std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.path());
    // The pattern sits beside the target in the same folder, so the later rename stays within one
    // file system.
    QByteArray pattern = QFile::encodeName(path) + leftoverInfix + QByteArray(leftoverRandomLength, 'X');
    // mkstemp creates the file with mode 0600 and O_EXCL, so nothing else can be behind the name.
    Descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(failure("cannot create file beside", path, errno));
    }
    // Unlinks the fresh file by name; every failure after it was created calls this before
    // returning.
    const auto discard = [&pattern] { ::unlink(pattern.constData()); };
    // fchmod makes the mode exactly 0600; fsync puts the data on disk before the rename can make
    // it visible under the target's name.
    if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot write", path, error));
    }
    // close is checked too, since it can report a write error; release() keeps the Descriptor from
    // closing the descriptor a second time.
    if (::close(file.release()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot write", path, error));
    }
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot replace", path, error));
    }
    // Flushing the folder makes the rename itself survive a crash; a failure to open or flush it
    // is not reported.
    Descriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return {};
}

std::expected<std::optional<QByteArray>, QString> read(const QString& path, qint64 maximumSize) {
    Descriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        // Only a missing file counts as "nothing there"; every other open error is reported.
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
    return readAll(file.get(), path, maximumSize);
}

std::expected<void, QString> remove(const QString& path) {
    // A missing file is success, so removing twice does not fail.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return std::unexpected(failure("cannot remove", path, errno));
    }
    return {};
}

namespace {

QString modeText(mode_t mode) {
    // Octal, at least three digits after a leading 0: mode 0644 gives "0644", and 04755 gives
    // "04755".
    return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QLatin1Char('0'));
}

// Why what `info` describes is not the user's own folder (or regular file) that no one else may
// use; empty when it is.
QString whyNotPrivate(const struct stat& info, bool folder, const QString& path) {
    // Refuses the wrong kind of object first, then a foreign owner, then any group or other
    // permission bit.
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return folder ? QStringLiteral("not a folder: %1").arg(path)
                      : QStringLiteral("not a regular file: %1").arg(path);
    }
    const char* kind = folder ? "folder" : "file";
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another user (uid %2): %3")
            .arg(QLatin1String(kind))
            .arg(info.st_uid)
            .arg(path);
    }
    if ((info.st_mode & 0077) != 0) {
        return QStringLiteral("%1 is open to other users (mode %2): %3")
            .arg(QLatin1String(kind), modeText(info.st_mode), path);
    }
    return {};
}

// A plain name inside a folder: no separator, not "." or "..".
bool isPlainName(const QString& name) {
    // Refusing "/", "." and ".." keeps every name inside the held folder; a NUL would cut the name
    // short once it is encoded for the system call.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString randomSuffix() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating NUL, so 62 letters are drawn from.
    constexpr int letterCount = static_cast<int>(sizeof letters) - 1;
    QString suffix;
    for (int index = 0; index < leftoverRandomLength; ++index) {
        // Uses the system's random source, so the names cannot be guessed ahead of time.
        suffix.append(QLatin1Char(letters[QRandomGenerator::system()->bounded(letterCount)]));
    }
    return suffix;
}

} // namespace

Folder::Folder(int descriptor, QString path)
    : m_descriptor(descriptor)
    , m_path(std::move(path)) {
}

// The moved-from object is left with -1, so its destructor closes nothing.
Folder::Folder(Folder&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_path(std::move(other.m_path)) {
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        // Closes the folder held so far before taking over the other's; the self-move check keeps
        // a folder from closing its own descriptor.
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Folder::~Folder() {
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

std::expected<std::optional<Folder>, QString> Folder::open(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    Descriptor folder(
        ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<Folder>();
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            return std::unexpected(QStringLiteral("not a folder (or a symbolic link): %1").arg(path));
        }
        return std::unexpected(failure("cannot open folder", path, errno));
    }
    struct stat info {};
    // fstat on the opened descriptor checks exactly the folder that will be used, not whatever the
    // path names later.
    if (::fstat(folder.get(), &info) != 0) {
        return std::unexpected(failure("cannot look at folder", path, errno));
    }
    if (const QString why = whyNotPrivate(info, true, path); !why.isEmpty()) {
        return std::unexpected(why);
    }
    // The cleaned path is kept only for messages; files are reached through the descriptor.
    return std::optional<Folder>(Folder(folder.release(), clean));
}

std::expected<Folder, QString> Folder::make(const QString& path) {
    auto opened = open(path);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    if (*opened) {
        // A folder that already exists is taken only through `open`, with its checks.
        return std::move(**opened);
    }
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo::exists(parent)) {
        if (auto made = ensureDirectory(parent); !made) {
            return std::unexpected(made.error());
        }
    }
    // EEXIST is tolerated because another process may win the race; the second `open` checks
    // whatever is there.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(failure("cannot create folder", path, errno));
    }
    // Whatever is there now, made here or by someone else meanwhile, is taken only when it passes.
    opened = open(path);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    if (!*opened) {
        // The folder vanished between mkdir and the second open.
        return std::unexpected(failure("cannot create folder", path, ENOENT));
    }
    return std::move(**opened);
}

std::expected<std::optional<QByteArray>, QString> Folder::read(const QString& name,
                                                               qint64 maximumSize) const {
    // Used only in messages; the file itself is opened relative to the held descriptor.
    const QString path = m_path + QLatin1Char('/') + name;
    if (!isPlainName(name)) {
        return std::unexpected(QStringLiteral("not a plain file name: %1").arg(path));
    }
    Descriptor file(::openat(m_descriptor, QFile::encodeName(name).constData(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<QByteArray>();
        }
        if (errno == ELOOP) {
            return std::unexpected(QStringLiteral("a symbolic link: %1").arg(path));
        }
        return std::unexpected(failure("cannot open", path, errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(failure("cannot look at", path, errno));
    }
    if (const QString why = whyNotPrivate(info, false, path); !why.isEmpty()) {
        return std::unexpected(why);
    }
    if (info.st_size > maximumSize) {
        return std::unexpected(QStringLiteral("file too large: %1").arg(path));
    }
    return readAll(file.get(), path, maximumSize);
}

std::expected<void, QString> Folder::writeAtomically(const QString& name, const QByteArray& bytes) const {
    const QString path = m_path + QLatin1Char('/') + name;
    if (!isPlainName(name)) {
        return std::unexpected(QStringLiteral("not a plain file name: %1").arg(path));
    }
    const QByteArray target = QFile::encodeName(name);
    QByteArray fresh;
    int descriptor = -1;
    // O_EXCL with O_NOFOLLOW: the new file is made here, never reached through anything already there.
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        // A fresh random name each attempt; only a name collision (EEXIST) retries, up to 16
        // times, and any other error stops the loop with errno set.
        fresh = target + leftoverInfix + QFile::encodeName(randomSuffix());
        descriptor = ::openat(m_descriptor, fresh.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    Descriptor file(descriptor);
    if (file.get() < 0) {
        return std::unexpected(failure("cannot create file beside", path, errno));
    }
    // Unlinks relative to the held folder, so the cleanup reaches the same entry that was created.
    const auto discard = [this, &fresh] { ::unlinkat(m_descriptor, fresh.constData(), 0); };
    if (::fchmod(file.get(), 0600) != 0 || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot write", path, error));
    }
    if (::close(file.release()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot write", path, error));
    }
    // Both names are relative to the same descriptor, so the replacement is an atomic rename
    // within the folder.
    if (::renameat(m_descriptor, fresh.constData(), m_descriptor, target.constData()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot replace", path, error));
    }
    ::fsync(m_descriptor);
    // The folder flush above does not change the result.
    return {};
}

std::expected<void, QString> Folder::remove(const QString& name) const {
    const QString path = m_path + QLatin1Char('/') + name;
    if (!isPlainName(name)) {
        return std::unexpected(QStringLiteral("not a plain file name: %1").arg(path));
    }
    // Flag 0 removes only a non-folder entry.
    if (::unlinkat(m_descriptor, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(failure("cannot remove", path, errno));
    }
    return {};
}

void removeLeftovers(const QString& path) {
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1String(leftoverInfix);
    const QDir folder = target.dir();
    // Each '?' stands for one random character, so only names of exactly the leftover shape match;
    // QDir::Hidden is needed because names starting with a dot are hidden.
    const QStringList names = folder.entryList({prefix + QString(leftoverRandomLength, u'?')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

} // namespace qv::PrivateFile
