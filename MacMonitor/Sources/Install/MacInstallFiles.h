#pragma once

#include "MacMonitor/Sources/Install/MacInstallFailure.h"
#include "MacMonitor/Sources/Install/MacInstallOutcome.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacInstalledCopy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>

namespace qv {

// Installs the application bundle into an Applications folder safely and opens the result: the
// copy is made and checked in a staging folder inside the target folder, nothing in the folder
// changes after the deadline has passed, an existing copy is swapped out with a backup that is put
// back when the swap fails, and copies under earlier names are moved to the Trash afterwards.
//
// One instance serves one request on the caller's thread; everything blocks. Every contact with
// the system other than reading a bundle's Info.plist goes through the replaceable hooks below.
// The file operations have no stand-in of their own: plain path operations are safe only in
// folders nobody else may change, so whoever makes the engine gives operations that check the
// folders (the install helper's work through folders checked from "/" down and held open).
class MacInstallFiles {
public:
    using Clock = std::chrono::steady_clock;
    using Status = std::expected<void, QString>;

    // The file operations the engine uses. One that is not given refuses: asked a question it
    // answers no, asked to change something it fails and changes nothing.
    struct Files {
        std::function<bool(const QString&)> exists;       // an item is there (links not followed)
        std::function<bool(const QString&)> isDirectory;  // a folder is there (links followed)
        std::function<bool(const QString&)> isWritable;   // this process may create items in it
        std::function<bool(const QString&)> createFolder; // with missing intermediate folders
        std::function<bool(const QString&)> moveToTrash;
        std::function<bool(const QString&)> remove; // an item and everything below it
        std::function<Status(const QString& from, const QString& to)> copyItem; // a bundle, anew
        std::function<Status(const QString& from, const QString& to)> moveItem; // never replacing
    };

    struct Result {
        MacInstallOutcome outcome = MacInstallOutcome::installed;
        QString path; // the copy that was opened
        friend bool operator==(const Result&, const Result&) = default;
    };

    MacInstallFiles(QStringList folders, QString source, Clock::time_point deadline, Files files);

    // Applications folders in order of preference.
    QStringList folders;
    const QString source;
    // An attempt that has not finished copying and checking by this time changes nothing.
    const Clock::time_point deadline;
    Files files;
    std::function<Status(const QString& bundle)> checkSignature = [](const QString&) { return Status{}; };
    std::function<void(const QString& bundle)> clearDownloadMark = [](const QString&) {};
    std::function<void()> quitOtherCopies = [] {};
    // Whether an installed copy may be opened; one that may not counts as absent.
    std::function<bool(const QString& bundle)> mayOpen = [](const QString&) { return true; };
    std::function<Status(const QString& bundle, const QStringList& arguments)> open =
        [](const QString&, const QStringList&) { return Status{}; };
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // Tells the desktop's launcher about the copy just installed at `bundle`, and that the copies in
    // `replaced` are gone. Called before the installed copy is opened; it cannot fail the install.
    std::function<void(const QString& bundle, const QStringList& replaced)> updateLauncher =
        [](const QString&, const QStringList&) {};
    // The path the application was started from; passed on to the installed copy.
    std::optional<QString> installedFrom;

    struct Info {
        std::optional<QString> bundleID;
        std::optional<QString> build;
    };
    // The bundle identifier and build in a bundle's Contents/Info.plist; both absent when it cannot
    // be read.
    static Info info(const QString& bundle);

    // Bundles under the application's current and earlier names, folder by folder.
    QList<MacInstalledCopy> installedCopies() const;

    // The plan's verdict for `thisBuild` over the installed copies that may be opened.
    MacInstallPlan::Action action(const std::optional<QString>& thisBuild) const;

    // Whether the engine may write into `folder`, creating it when that is allowed.
    bool usable(const QString& folder) const;

    // Copies the source into `folder` (staging, check, deadline, swap) and returns the installed
    // bundle's path.
    std::expected<QString, MacInstallError> copy(const QString& folder) const;

    // Opens an installed copy of the same or a newer build, or installs this build and opens it.
    std::expected<Result, MacInstallError> run() const;

    // The name of the staging folder made for each attempt, and of the replaced copy inside it.
    static QString stagingPrefix() { return QStringLiteral(".QuorvaleInstall-"); }
    static QString backupName();

private:
    // Removes the copies under earlier names and returns their paths.
    QStringList removeOldNamedCopies() const;
};

} // namespace qv
