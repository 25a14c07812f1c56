/*
 * Carries out the install helper's requests for one client. `installNow` finds the app around the
 * helper and checks its signature, then either finishes in place a copy already in an Applications
 * folder or runs an install engine whose file operations, signature checks and openings all go
 * through the request's `InstallFolders`. `startRequest` drops the folders of the previous
 * request, so each request checks its folders anew. `quitRunningCopies` ends the app's other
 * running copies, first asking and then forcing, and `eject` detaches the disk image the app came
 * from. The environment supplies the clock, sleep, log and system services.
 */
#include "MacMonitor/Installer/Installer.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/DownloadMarks.h"
#include "Platform/FileTree.h"
#include "Platform/MainBundle.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace qv {

// The requirement every checked bundle must meet: the app's bundle ID, a team identifier and an
// anchor key, the last two taken from build definitions.
CodeRequirement InstallerEnvironment::applicationRequirement() {
    return {MacInstallPlan::appBundleID(), QStringLiteral(QV_TEAM_IDENTIFIER),
            QByteArray::fromHex(QV_SIGNING_ANCHOR_KEY)};
}

// The environment of a real run; its log writes each line to stderr and flushes at once, so lines
// are not held back.
InstallerEnvironment InstallerEnvironment::live() {
    InstallerEnvironment environment;
    environment.helperBundle = MainBundle::path().value_or(QString());
    environment.home = MacInstallPlan::homeDirectory();
    environment.folders = MacInstallPlan::applicationsFolders(environment.home);
    environment.systemDataFolder = MacLauncherEntry::systemDataFolder();
    environment.userDataFolder = MacLauncherEntry::userDataFolder(environment.home);
    environment.requirement = applicationRequirement();
    environment.runningCopies = std::make_shared<ProcRunningCopies>();
    environment.launcher = std::make_shared<DetachedBundleLauncher>();
    environment.diskImages = std::make_shared<LoopDiskImages>();
    environment.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    environment.now = [] { return std::chrono::steady_clock::now(); };
    environment.log = [](const QString& line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    return environment;
}

Installer::Installer(qint64 clientPID, InstallerEnvironment environment)
    : m_clientPID(clientPID)
    , m_environment(std::move(environment)) {
}

std::expected<QString, InstallProblem> Installer::appURL() const {
    QStringList parts = MacInstallPlan::standardizedPath(m_environment.helperBundle).split(u'/');
    // Drops the last three path parts to reach the app around the helper:
    // "/A/X.app/Contents/Helpers/H.app" splits into six parts and keeps "", "A", "X.app", giving
    // "/A/X.app". Three parts or fewer give an empty path, which fails the check below.
    parts = parts.mid(0, std::max<qsizetype>(0, parts.size() - 3));
    const QString app = parts.join(u'/');
    if (!app.endsWith(QStringLiteral(".app")) ||
        MacInstallFiles::info(app).bundleID != MacInstallPlan::appBundleID()) {
        return std::unexpected(InstallProblem{QStringLiteral("the helper is not inside the app: ") + app});
    }
    return app;
}

std::expected<void, InstallProblem> Installer::checkSignature(const QString& bundle) const {
    return checkSignature(bundle, bundle);
}

// `shown` is the name used in messages, so a check made on a descriptor-anchored path still
// reports the path the caller knows.
std::expected<void, InstallProblem> Installer::checkSignature(const QString& bundle,
                                                              const QString& shown) const {
    const auto checked = CodeSignature::check(bundle, m_environment.requirement);
    if (checked) {
        return {};
    }
    switch (checked.error().status) {
    case CodeSignature::Status::unreadable:
        return std::unexpected(InstallProblem{QStringLiteral("cannot read the signature of ") + shown});
    case CodeSignature::Status::badRequirement:
        return std::unexpected(InstallProblem{QStringLiteral("bad requirement")});
    // Every other status is reported by its numeric value.
    default:
        return std::unexpected(InstallProblem{QStringLiteral("signature check failed (%1) for %2")
                                                  .arg(static_cast<int>(checked.error().status))
                                                  .arg(shown)});
    }
}

std::expected<std::pair<CheckedFolder, QString>, InstallProblem>
Installer::checkInstalledCopy(const QString& bundle) const {
    const QString path = MacInstallPlan::standardizedPath(bundle);
    // The path must lie strictly inside an Applications folder: "/Applications/X.app" is inside
    // "/Applications", but "/Applications" itself and "/ApplicationsX/X.app" are not.
    const bool inFolder =
        std::any_of(m_environment.folders.cbegin(), m_environment.folders.cend(), [&](const QString& folder) {
            return path.startsWith(folder + u'/') && path.size() > folder.size() + 1;
        });
    if (!inFolder) {
        return std::unexpected(InstallProblem{path + QStringLiteral(" is not in an Applications folder")});
    }
    // Ownership and signature are checked on the item as reached through its checked folder, the
    // same place `open` later starts it from.
    const auto place = folders().place(path);
    if (!place) {
        return std::unexpected(InstallProblem{place.error()});
    }
    const auto& [folder, name] = *place;
    if (const auto safe = FileTree::checkOwnership(folder, name); !safe) {
        return std::unexpected(InstallProblem{safe.error()});
    }
    if (auto signature = checkSignature(folder.anchored(name), path); !signature) {
        return std::unexpected(signature.error());
    }
    return *place;
}

// Made on first use in each request with the caller's uid, the environment's top folder and no
// creation; a const method can set it, so `m_folders` is mutable.
InstallFolders& Installer::folders() const {
    if (!m_folders) {
        m_folders = std::make_shared<InstallFolders>(
            CheckedFolder::Walk{static_cast<unsigned>(::getuid()), m_environment.top, false});
    }
    return *m_folders;
}

// Must run at the start of every request; without it, folders checked for an earlier request would
// be reused.
void Installer::startRequest() {
    m_folders.reset();
}

std::expected<void, InstallProblem> Installer::open(const QString& bundle,
                                                    const QStringList& arguments) const {
    // Nothing is opened once `m_callerWaits` says the caller no longer waits.
    if (!m_callerWaits()) {
        return std::unexpected(
            InstallProblem{QStringLiteral("the caller no longer waits; %1 was not opened").arg(bundle)});
    }
    const auto checked = checkInstalledCopy(bundle);
    if (!checked) {
        return std::unexpected(checked.error());
    }
    // Started through the folder it was checked in, so what starts is the copy that was checked.
    if (const auto opened = m_environment.launcher->open(checked->first.anchored(checked->second), arguments);
        !opened) {
        return std::unexpected(
            InstallProblem{QStringLiteral("opening %1 failed (%2)").arg(bundle).arg(opened.error())});
    }
    return {};
}

MacInstallFiles Installer::engine(const QString& source, MacInstallFiles::Clock::time_point deadline) {
    // Everything the engine changes in a folder, it changes through the folder as checked.
    const std::shared_ptr<InstallFolders> checked = folders().shared_from_this();
    MacInstallFiles files(
        m_environment.folders, source, deadline,
        checked->files(m_environment.home, [log = m_environment.log](const QString& reason) {
            log(QStringLiteral("Quorvale install helper: not used: ") + reason);
        }));
    // The signature is checked on the bundle in its checked folder, not on its bare path; the
    // message still names `bundle`.
    files.checkSignature = [this, checked](const QString& bundle) -> MacInstallFiles::Status {
        const auto place = checked->place(bundle);
        if (!place) {
            return std::unexpected(place.error());
        }
        if (auto signature = checkSignature(place->first.anchored(place->second), bundle); !signature) {
            return std::unexpected(signature.error().description);
        }
        return {};
    };
    // A bundle that cannot be placed keeps its download mark, with nothing reported.
    files.clearDownloadMark = [checked](const QString& bundle) {
        if (const auto place = checked->place(bundle)) {
            DownloadMarks::clear(place->first.anchored(place->second));
        }
    };
    // These capture `this`, so the engine must not outlive this Installer.
    files.mayOpen = [this](const QString& bundle) { return checkInstalledCopy(bundle).has_value(); };
    files.quitOtherCopies = [this] { quitRunningCopies(); };
    files.open = [this](const QString& bundle, const QStringList& arguments) -> MacInstallFiles::Status {
        if (auto opened = open(bundle, arguments); !opened) {
            return std::unexpected(opened.error().description);
        }
        return {};
    };
    files.clock = m_environment.now;
    files.updateLauncher = [this](const QString& bundle, const QStringList& replaced) {
        updateLauncher(bundle, replaced);
    };
    return files;
}

// The launcher entries get the first Applications folder (an empty string when there is none);
// entries for `replaced` are removed before the new one is written, and a failed write is logged,
// not returned.
void Installer::updateLauncher(const QString& bundle, const QStringList& replaced) const {
    const MacLauncherEntry entries(m_environment.folders.value(0), m_environment.systemDataFolder,
                                   m_environment.userDataFolder);
    entries.removeFor(replaced);
    if (auto written = entries.write(bundle); !written) {
        m_environment.log(QStringLiteral("Quorvale install helper: the launcher entry was not written: ") +
                          written.error());
    }
}

// Opens the installed copy only when the engine's plan for this build is to open it; any other
// plan, or an opening that fails, gives nothing.
std::optional<QString> Installer::openInstalledIfCurrent() {
    startRequest();
    const auto app = appURL();
    if (!app) {
        return std::nullopt;
    }
    // The engine's deadline is now plus installTime, taken from the environment's clock.
    const MacInstallFiles files = engine(*app, m_environment.now() + installTime);
    const auto action = files.action(MacInstallFiles::info(*app).build);
    const auto* openInstalled = std::get_if<MacInstallPlan::OpenInstalled>(&action);
    if (!openInstalled || !files.open(openInstalled->path, {})) {
        return std::nullopt;
    }
    return openInstalled->path;
}

std::expected<MacInstallFiles::Result, MacInstallError> Installer::installNow() {
    startRequest();
    const auto app = appURL();
    if (!app) {
        return std::unexpected(MacInstallError{app.error().description});
    }
    if (auto checked = checkSignature(*app); !checked) {
        return std::unexpected(MacInstallError{checked.error().description});
    }
    const QString located = originalURL(*app);
    // Already installed where it may stay: in an Applications folder, safe all the way down, and
    // writable.
    const auto installed =
        MacInstallPlan::isInstalled(located, m_environment.home)
            ? checkInstalledCopy(located)
            : std::expected<std::pair<CheckedFolder, QString>, InstallProblem>(std::unexpect);
    // Write access is tested through the checked folder with the effective ids (AT_EACCESS); every
    // other case, a copy that is not writable among them, goes through the engine.
    if (installed && ::faccessat(installed->first.descriptor(),
                                 QFile::encodeName(installed->second).constData(), W_OK, AT_EACCESS) == 0) {
        // In place, in this order: other copies quit, the download mark is cleared, the launcher
        // entry is updated, and the copy opens with the installed option.
        quitRunningCopies();
        DownloadMarks::clear(installed->first.anchored(installed->second));
        updateLauncher(located, {});
        if (auto opened = open(located, {MacInstallPlan::installedOption()}); !opened) {
            return std::unexpected(MacInstallError{opened.error().description});
        }
        return MacInstallFiles::Result{MacInstallOutcome::installed, located};
    }
    MacInstallFiles files = engine(*app, m_environment.now() + installTime);
    files.installedFrom = located;
    return files.run();
}

// Flattens the result into a reply: on success its path and outcome; on failure no path, the
// failure's own outcome when it is a MacInstallFailure or else `failed`, and the error text, which
// is also logged.
MacInstallHelping::InstallReply Installer::install() {
    const auto result = installNow();
    if (result) {
        return {result->path, rawValue(result->outcome), std::nullopt};
    }
    const QString text = errorText(result.error());
    m_environment.log(QStringLiteral("Quorvale install helper: ") + text);
    const auto* failure = std::get_if<MacInstallFailure>(&result.error());
    return {std::nullopt, rawValue(failure ? failure->outcome : MacInstallOutcome::failed), text};
}

void Installer::quitRunningCopies() {
    RunningCopies& copies = *m_environment.runningCopies;
    QList<qint64> running = copies.list(MacInstallPlan::appBundleID());
    // The client that asked is left running.
    running.removeAll(m_clientPID);
    if (running.isEmpty()) {
        return;
    }
    const auto allEnded = [&] {
        return std::none_of(running.cbegin(), running.cend(),
                            [&](qint64 pid) { return copies.isRunning(pid); });
    };
    // Polls until every copy has ended or `wait` has passed; true when they all ended.
    const auto waitForEnd = [&](std::chrono::milliseconds wait, bool lookOnceMore) {
        // With `lookOnceMore`, one last look follows the end of the wait, so copies that end
        // during the last sleep still count.
        const auto until = m_environment.now() + wait;
        while (m_environment.now() < until) {
            if (allEnded()) {
                return true;
            }
            m_environment.sleep(pollInterval);
        }
        return lookOnceMore && allEnded();
    };
    // Every copy is asked to end first; only those still running after quitWait are forced, and
    // the outcome of the forced wait is not used.
    for (const qint64 pid : running) {
        copies.terminate(pid);
    }
    if (waitForEnd(quitWait, true)) {
        return;
    }
    for (const qint64 pid : running) {
        if (copies.isRunning(pid)) {
            copies.forceTerminate(pid);
        }
    }
    waitForEnd(forceWait, false);
}

// Detaches only a read-only volume that is a mounted disk image, holds the app and has a mount
// point that is neither empty nor the root.
bool Installer::eject(const QString& sourcePath) {
    DiskImages& images = *m_environment.diskImages;
    const auto volume = images.volumeOf(sourcePath);
    if (!volume) {
        return false;
    }
    const QString mountPoint = MacInstallPlan::standardizedPath(volume->mountPoint);
    const bool isImage = images.mountPoints().contains(mountPoint);
    const bool isApp = MacInstallFiles::info(sourcePath).bundleID == MacInstallPlan::appBundleID();
    if (!volume->readOnly || !isImage || !isApp || mountPoint.isEmpty() || mountPoint == u"/") {
        return false;
    }
    for (int attempt = 0; attempt < ejectAttempts; ++attempt) {
        // A detach result of 0 counts as done; otherwise it waits a second and tries again, up to
        // ejectAttempts times.
        if (images.detach(mountPoint) == 0) {
            return true;
        }
        m_environment.sleep(std::chrono::seconds(1));
    }
    return false;
}

} // namespace qv
