/*
 * Finds, signals and checks processes through /proc. list keeps numeric /proc entries owned by
 * this process's real user whose program sits in an .app bundle with the given CFBundleIdentifier
 * and a matching CFBundleExecutable. The calling process is included when it matches.
 */
#include "Platform/Linux/PropertyListInfoDictionary.h"
#include "Platform/MainBundle.h"
#include "Platform/RunningCopies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// The program of a process, as the path it has now; " (deleted)" is dropped.
QString executableOf(qint64 pid) {
    // Empty when the link cannot be read, for example when the process has already gone.
    QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (executable.endsWith(u" (deleted)")) {
        executable.chop(static_cast<qsizetype>(sizeof(" (deleted)") - 1));
    }
    return executable;
}

} // namespace

QList<qint64> ProcRunningCopies::list(const QString& bundleID) {
    QList<qint64> copies;
    const uid_t self = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        struct stat info {};
        // The owner of the /proc entry is compared with the real user id.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 ||
            info.st_uid != self) {
            continue;
        }
        const QString executable = executableOf(pid);
        const auto bundle = MainBundle::bundleContaining(executable);
        if (!bundle || !bundle->endsWith(u".app")) {
            continue;
        }
        const auto dictionary =
            PropertyListInfoDictionary::load(*bundle + QStringLiteral("/Contents/Info.plist"));
        // Both checks must hold: a program in a bundle with the right identifier but a different
        // file name is not counted.
        if (!dictionary || dictionary->text(QStringLiteral("CFBundleIdentifier")) != bundleID ||
            QFileInfo(executable).fileName() != dictionary->text(QStringLiteral("CFBundleExecutable"))) {
            continue;
        }
        copies.append(pid);
    }
    return copies;
}

std::optional<QString> ProcRunningCopies::bundleOf(qint64 pid) {
    const QString executable = executableOf(pid);
    if (executable.isEmpty()) {
        return std::nullopt;
    }
    return MainBundle::bundleContaining(executable);
}

void ProcRunningCopies::terminate(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void ProcRunningCopies::forceTerminate(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool ProcRunningCopies::isRunning(qint64 pid) {
    // Signal 0 only probes. EPERM means the process exists but belongs to someone else, so it
    // still counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    // A process that has ended but was not yet collected by its parent still answers: it runs no
    // more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.read(4096);
        // The state letter follows ") " after the command name, which may itself contain ')', so
        // the last one is used: in "7 (a) b) Z 1" it is 'Z'. An unreadable stat file leaves the
        // answer true.
        const qsizetype end = line.lastIndexOf(')');
        if (end >= 0 && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X')) {
            return false;
        }
    }
    return true;
}

} // namespace qv
