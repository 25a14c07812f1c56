#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// A running copy of the application: its process and, when it can be told, its bundle folder.
struct MacRunningCopy {
    qint64 pid = 0;
    std::optional<QString> bundlePath;

    bool operator==(const MacRunningCopy&) const = default;
};

// Telling the application's copies apart: the login copy by its environment, the other running
// copies by bundle identifier and path, the copy that turned start at login on by its identity.
class MacLaunchAgent {
public:
    MacLaunchAgent() = delete;

    // "QV_TRACKER_AGENT": set to "1" in the environment of the copy the login agent starts.
    static QString environmentVariable();
    // "--qv-handoff": the launch option of a plain copy opened by the login copy.
    static QString handoffOption();

    // Whether this process is the login copy. The mark is read once, the first time any caller
    // asks, and then taken out of this process's environment, so nothing this copy starts (a plain
    // copy, the install helper) passes for the login copy. Ask first thing in main(), before other
    // threads run.
    static bool isAgentInstance();
    // Whether a value of the variable marks the login copy: exactly "1".
    static bool isAgentMark(const std::optional<QByteArray>& value);

    // "<device>:<inode>:<path>" of the bundle at `bundlePath` (the path cleaned of "." and ".."
    // parts, symbolic links kept); absent when `stat` fails on it.
    static std::optional<QString> copyIdentity(const QString& bundlePath);

    // Whether `copy` is this install: it has no known bundle, or its cleaned bundle path equals
    // `ownBundle`'s.
    static bool isSameInstall(const MacRunningCopy& copy, const QString& ownBundle);
    // The copies of `running` other than process `ownPid` that are this install, in order.
    static std::vector<MacRunningCopy> otherCopies(const std::vector<MacRunningCopy>& running, qint64 ownPid,
                                                   const QString& ownBundle);

    // The other running copies of this application (by the main bundle's identifier) that run from
    // this bundle, found among this user's processes. Empty outside a bundle or without an
    // identifier.
    static std::vector<MacRunningCopy> otherCopies();
    // Starts a new copy of this application from this bundle with the hand-over option, detached
    // and without waiting; its outcome is ignored. The login copy's mark is not passed on.
    static void openPlainCopy();
};

} // namespace qv
