#include "MacMonitor/Installer/Installer.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/DownloadMarks.h"
#include "Platform/FileTree.h"
#include "Platform/MainBundle.h"
#include "Platform/Trash.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace qv {

CodeRequirement InstallerEnvironment::applicationRequirement() {
    return {MacInstallPlan::appBundleID(), QStringLiteral(QV_TEAM_IDENTIFIER),
            QByteArray::fromHex(QV_SIGNING_ANCHOR_KEY)};
}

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
    parts = parts.mid(0, std::max<qsizetype>(0, parts.size() - 3));
    const QString app = parts.join(u'/');
    if (!app.endsWith(QStringLiteral(".app")) ||
        MacInstallFiles::info(app).bundleID != MacInstallPlan::appBundleID()) {
        return std::unexpected(InstallProblem{QStringLiteral("the helper is not inside the app: ") + app});
    }
    return app;
}

std::expected<void, InstallProblem> Installer::checkSignature(const QString& bundle) const {
    const auto checked = CodeSignature::check(bundle, m_environment.requirement);
    if (checked) {
        return {};
    }
    switch (checked.error().status) {
    case CodeSignature::Status::unreadable:
        return std::unexpected(InstallProblem{QStringLiteral("cannot read the signature of ") + bundle});
    case CodeSignature::Status::badRequirement:
        return std::unexpected(InstallProblem{QStringLiteral("bad requirement")});
    default:
        return std::unexpected(InstallProblem{QStringLiteral("signature check failed (%1) for %2")
                                                  .arg(static_cast<int>(checked.error().status))
                                                  .arg(bundle)});
    }
}

std::expected<void, InstallProblem> Installer::checkInstalledCopy(const QString& bundle) const {
    const QString path = MacInstallPlan::standardizedPath(bundle);
    const auto folder = std::find_if(
        m_environment.folders.cbegin(), m_environment.folders.cend(), [&](const QString& candidate) {
            return path.startsWith(candidate + u'/') && path.size() > candidate.size() + 1;
        });
    if (folder == m_environment.folders.cend()) {
        return std::unexpected(InstallProblem{path + QStringLiteral(" is not in an Applications folder")});
    }
    if (const auto safe = FileTree::checkOwnership(*folder, path.mid(folder->size() + 1), ::getuid());
        !safe) {
        return std::unexpected(InstallProblem{safe.error()});
    }
    return checkSignature(path);
}

std::expected<void, InstallProblem> Installer::open(const QString& bundle,
                                                    const QStringList& arguments) const {
    if (!m_callerWaits()) {
        return std::unexpected(
            InstallProblem{QStringLiteral("the caller no longer waits; %1 was not opened").arg(bundle)});
    }
    if (auto checked = checkInstalledCopy(bundle); !checked) {
        return std::unexpected(checked.error());
    }
    if (const auto opened = m_environment.launcher->open(bundle, arguments); !opened) {
        return std::unexpected(
            InstallProblem{QStringLiteral("opening %1 failed (%2)").arg(bundle).arg(opened.error())});
    }
    return {};
}

MacInstallFiles Installer::engine(const QString& source, MacInstallFiles::Clock::time_point deadline) {
    MacInstallFiles files(m_environment.folders, source, deadline);
    files.checkSignature = [this](const QString& bundle) -> MacInstallFiles::Status {
        if (auto checked = checkSignature(bundle); !checked) {
            return std::unexpected(checked.error().description);
        }
        return {};
    };
    files.clearDownloadMark = [](const QString& bundle) { DownloadMarks::clear(bundle); };
    files.mayOpen = [this](const QString& bundle) { return checkInstalledCopy(bundle).has_value(); };
    files.files.moveToTrash = [home = m_environment.home](const QString& path) {
        return Trash::moveToTrash(path, home);
    };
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

void Installer::updateLauncher(const QString& bundle, const QStringList& replaced) const {
    const MacLauncherEntry entries(m_environment.folders.value(0), m_environment.systemDataFolder,
                                   m_environment.userDataFolder);
    entries.removeFor(replaced);
    if (auto written = entries.write(bundle); !written) {
        m_environment.log(QStringLiteral("Quorvale install helper: the launcher entry was not written: ") +
                          written.error());
    }
}

std::optional<QString> Installer::openInstalledIfCurrent() {
    const auto app = appURL();
    if (!app) {
        return std::nullopt;
    }
    const MacInstallFiles files = engine(*app, m_environment.now() + installTime);
    const auto action = files.action(MacInstallFiles::info(*app).build);
    const auto* openInstalled = std::get_if<MacInstallPlan::OpenInstalled>(&action);
    if (!openInstalled || !files.open(openInstalled->path, {})) {
        return std::nullopt;
    }
    return openInstalled->path;
}

std::expected<MacInstallFiles::Result, MacInstallError> Installer::installNow() {
    const auto app = appURL();
    if (!app) {
        return std::unexpected(MacInstallError{app.error().description});
    }
    if (auto checked = checkSignature(*app); !checked) {
        return std::unexpected(MacInstallError{checked.error().description});
    }
    const QString located = originalURL(*app);
    if (MacInstallPlan::isInstalled(located, m_environment.home) &&
        ::access(QFile::encodeName(located).constData(), W_OK) == 0) {
        quitRunningCopies();
        DownloadMarks::clear(located);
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
        const auto until = m_environment.now() + wait;
        while (m_environment.now() < until) {
            if (allEnded()) {
                return true;
            }
            m_environment.sleep(pollInterval);
        }
        return lookOnceMore && allEnded();
    };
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
        if (images.detach(mountPoint) == 0) {
            return true;
        }
        m_environment.sleep(std::chrono::seconds(1));
    }
    return false;
}

} // namespace qv
