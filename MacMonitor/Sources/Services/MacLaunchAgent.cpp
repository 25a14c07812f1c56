/*
 * Tells this application's copies apart. The login copy is found by a one-shot environment mark,
 * the other running copies by process id and cleaned bundle path, and a copy's identity by its
 * bundle's device, inode and path. The three-argument otherCopies does only the filtering, so it
 * can be fed a fixed list. The argument-free one gathers processes by bundle identifier and passes
 * its own pid and bundle to it. openPlainCopy depends on isAgentInstance having cleared the mark
 * before the child is launched.
 */
#include "MacMonitor/Sources/Services/MacLaunchAgent.h"

#include "Platform/BundleLauncher.h"
#include "Platform/MainBundle.h"
#include "Platform/RunningCopies.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

QString MacLaunchAgent::environmentVariable() {
    return QStringLiteral("QV_TRACKER_AGENT");
}

QString MacLaunchAgent::handoffOption() {
    return QStringLiteral("--qv-handoff");
}

bool MacLaunchAgent::isAgentMark(const std::optional<QByteArray>& value) {
    return value && *value == "1";
}

bool MacLaunchAgent::isAgentInstance() {
    // The lambda runs once, on the first call, through static-local initialisation. Later calls
    // return the cached answer even though the variable is gone from the environment by then.
    static const bool agent = [] {
        const char* name = "QV_TRACKER_AGENT";
        const bool marked =
            isAgentMark(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // The variable is removed here, at the first read, so any child started afterwards cannot
        // inherit the mark and pass for the login copy.
        qunsetenv(name);
        return marked;
    }();
    return agent;
}

std::optional<QString> MacLaunchAgent::copyIdentity(const QString& bundlePath) {
    struct stat info {};
    // An empty path is refused before stat is called, so it never yields an identity.
    if (bundlePath.isEmpty() || ::stat(QFile::encodeName(bundlePath).constData(), &info) != 0) {
        return std::nullopt;
    }
    // For example, device 16777220, inode 42 and path "/Apps/X.app/" give
    // "16777220:42:/Apps/X.app", because cleanPath drops the trailing slash.
    return QStringLiteral("%1:%2:%3")
        .arg(QString::number(static_cast<quint64>(info.st_dev)),
             QString::number(static_cast<quint64>(info.st_ino)), QDir::cleanPath(bundlePath));
}

bool MacLaunchAgent::isSameInstall(const MacRunningCopy& copy, const QString& ownBundle) {
    // A copy whose bundle could not be read is counted as this install, so it is still reported as
    // another copy rather than left out.
    if (!copy.bundlePath) {
        return true;
    }
    return QDir::cleanPath(*copy.bundlePath) == QDir::cleanPath(ownBundle);
}

std::vector<MacRunningCopy> MacLaunchAgent::otherCopies(const std::vector<MacRunningCopy>& running,
                                                        qint64 ownPid, const QString& ownBundle) {
    std::vector<MacRunningCopy> others;
    for (const auto& copy : running) {
        // For example, with running pids 10 (own), 11 (same bundle) and 12 (another path), only 11
        // is kept.
        if (copy.pid != ownPid && isSameInstall(copy, ownBundle)) {
            others.push_back(copy);
        }
    }
    return others;
}

std::vector<MacRunningCopy> MacLaunchAgent::otherCopies() {
    const auto bundle = MainBundle::path();
    const auto identifier = MainBundle::infoDictionary().text(QStringLiteral("CFBundleIdentifier"));
    // Without the bundle path there is nothing to compare with, and without the identifier there
    // is nothing to search for.
    if (!bundle || !identifier) {
        return {};
    }
    ProcRunningCopies processes;
    std::vector<MacRunningCopy> running;
    for (const qint64 pid : processes.list(*identifier)) {
        // bundleOf may be absent for a process; isSameInstall then keeps that entry.
        running.push_back({pid, ProcRunningCopies::bundleOf(pid)});
    }
    return otherCopies(running, ::getpid(), *bundle);
}

void MacLaunchAgent::openPlainCopy() {
    // Reading the mark takes it out of this process's environment before the child inherits it.
    (void)isAgentInstance();
    if (const auto bundle = MainBundle::path()) {
        (void)DetachedBundleLauncher().open(*bundle, {handoffOption()});
    }
}

} // namespace qv
