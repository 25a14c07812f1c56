#include "Platform/PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::PrivateFile {

namespace {

// The new file of a write is the target's name with this infix and six random characters.
constexpr char leftoverInfix[] = ".new-";
constexpr int leftoverRandomLength = 6;

QString failure(const char* what, const QString& path, int error) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(error)));
}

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

} // namespace

std::expected<void, QString> ensureDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return std::unexpected(failure("cannot look at folder", path, errno));
        }
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent != path && !QFileInfo::exists(parent)) {
            if (auto made = ensureDirectory(parent); !made) {
                return made;
            }
        }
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
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        return std::unexpected(failure("cannot narrow the mode of folder", path, errno));
    }
    return {};
}

std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QByteArray folder = QFile::encodeName(target.path());
    QByteArray pattern = QFile::encodeName(path) + leftoverInfix + QByteArray(leftoverRandomLength, 'X');
    // mkstemp creates the file with mode 0600 and O_EXCL, so nothing else can be behind the name.
    Descriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(failure("cannot create file beside", path, errno));
    }
    const auto discard = [&pattern] { ::unlink(pattern.constData()); };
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
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(failure("cannot replace", path, error));
    }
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
    char buffer[16384];
    while (true) {
        const auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(failure("cannot read", path, errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
        if (bytes.size() > maximumSize) {
            return std::unexpected(QStringLiteral("file too large: %1").arg(path));
        }
    }
    return std::optional<QByteArray>(std::move(bytes));
}

std::expected<void, QString> remove(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return std::unexpected(failure("cannot remove", path, errno));
    }
    return {};
}

void removeLeftovers(const QString& path) {
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QLatin1String(leftoverInfix);
    const QDir folder = target.dir();
    const QStringList names = folder.entryList({prefix + QString(leftoverRandomLength, u'?')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        ::unlink(QFile::encodeName(folder.filePath(name)).constData());
    }
}

} // namespace qv::PrivateFile
