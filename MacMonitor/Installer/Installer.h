#pragma once

#include "MacMonitor/Installer/InstallFolders.h"
#include "MacMonitor/Installer/InstallProblem.h"
#include "MacMonitor/Sources/Install/MacInstallFiles.h"
#include "MacMonitor/Sources/Install/MacInstallHelping.h"
#include "Platform/BundleLauncher.h"
#include "Platform/CodeSignature.h"
#include "Platform/DiskImages.h"
#include "Platform/RunningCopies.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace qv {

// What the helper reaches outside itself. `live()` is the real system; tests replace parts.
struct InstallerEnvironment {
    QString helperBundle; // the helper's own bundle (".../QuorvaleInstaller.xpc")
    QString home;
    QStringList folders; // the Applications folders, in order of preference
    // Where the check of every folder path the helper works in starts: "/". Tests start below a
    // folder of their own.
    QString top = QStringLiteral("/");
    // Where the launcher's entries and icons go: for copies in the system Applications folder (the
    // first of `folders`), and for the person's (see MacLauncherEntry).
    QString systemDataFolder;
    QString userDataFolder;
    CodeRequirement requirement;
    std::shared_ptr<RunningCopies> runningCopies;
    std::shared_ptr<BundleLauncher> launcher;
    std::shared_ptr<DiskImages> diskImages;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(const QString&)> log;

    // The code requirement a caller and a bundle on disk must meet: the application's identifier,
    // the maker's team and the anchor key of this build.
    static CodeRequirement applicationRequirement();
    static InstallerEnvironment live();
};

// Serves one connection of the application: opens an installed copy, installs the application
// bundle around the helper, ejects the disk image it came from. Every request runs synchronously
// and blocks until its reply is ready.
class Installer : public MacInstallHelping {
public:
    Installer(qint64 clientPID, InstallerEnvironment environment);

    std::optional<QString> openInstalledIfCurrent() override;
    InstallReply install() override;
    bool eject(const QString& sourcePath) override;

    // The application bundle around the helper: three levels up from the helper's bundle.
    std::expected<QString, InstallProblem> appURL() const;
    // Where a bundle really lies. There is no translocation here: the bundle itself.
    static QString originalURL(const QString& bundle) { return bundle; }
    // Checks a bundle on disk against the application's code requirement.
    std::expected<void, InstallProblem> checkSignature(const QString& bundle) const;
    // The same for a bundle reached by `bundle` (through a checked folder), named `shown` in texts.
    std::expected<void, InstallProblem> checkSignature(const QString& bundle, const QString& shown) const;
    // Whether an installed copy may be opened: it lies in one of the Applications folders, every
    // folder from "/" to it is owned by this user or root and writable by nobody else, so is the
    // copy and everything in it (and nothing in it is set-id), and its signature holds. The copy
    // is checked through its folder, held open from the walk on. A copy that fails counts as
    // absent.
    std::expected<std::pair<CheckedFolder, QString>, InstallProblem>
    checkInstalledCopy(const QString& bundle) const;
    // The install engine with the helper's hooks.
    MacInstallFiles engine(const QString& source, MacInstallFiles::Clock::time_point deadline);
    std::expected<MacInstallFiles::Result, MacInstallError> installNow();
    // Asks every running copy except the client to quit, and ends those that do not.
    void quitRunningCopies();
    // Puts the installed copy at `bundle` in the desktop's launcher and takes out the entries of the
    // `replaced` copies; a failure is logged and changes nothing else.
    void updateLauncher(const QString& bundle, const QStringList& replaced) const;
    // Opens an installed copy with launch arguments, unless the caller has gone or given up, or
    // the copy fails `checkInstalledCopy`. The launcher reaches the copy through its checked folder.
    std::expected<void, InstallProblem> open(const QString& bundle, const QStringList& arguments) const;

    // Tells whether the caller still waits for the answer; nothing is opened once it does not.
    void setCallerWaits(std::function<bool()> callerWaits) { m_callerWaits = std::move(callerWaits); }

    static constexpr std::chrono::seconds installTime{40};
    static constexpr std::chrono::seconds quitWait{8};
    static constexpr std::chrono::seconds forceWait{3};
    static constexpr std::chrono::milliseconds pollInterval{200};
    static constexpr int ejectAttempts = 12;

    qint64 clientPID() const { return m_clientPID; }

private:
    // The folders of the current request, checked when first used.
    InstallFolders& folders() const;
    // Forgets the folders of an earlier request: each request checks its own.
    void startRequest();

    qint64 m_clientPID;
    InstallerEnvironment m_environment;
    std::function<bool()> m_callerWaits = [] { return true; };
    // The folders the current request checked; each request starts with none.
    mutable std::shared_ptr<InstallFolders> m_folders;
};

} // namespace qv
