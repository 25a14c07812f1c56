/*
 * Installs this bundle into the first usable Applications folder, or opens an installed copy of
 * the same or a newer build. `run` first asks `action` for the plan's verdict over
 * `installedCopies`, skipping any copy `mayOpen` refuses. If that gives no opened copy, `run`
 * walks the folders in order: `usable`, then `copy` (stage, check, deadline, swap), then removal
 * of copies under old names, the launcher update, and opening. A `MacInstallFailure` ends the run
 * at once. A plain error in a folder that held no copy is noted, and the next folder is tried. The
 * notes become the final `failed` description.
 */
#include "MacMonitor/Sources/Install/MacInstallFiles.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <QUuid>

namespace qv {

namespace {

// `files` with every operation that was not given replaced by one that refuses.
MacInstallFiles::Files refusingWhereMissing(MacInstallFiles::Files files) {
    // Each missing question or change becomes one that answers false for any path.
    for (auto* operation : {&files.exists, &files.isDirectory, &files.isWritable, &files.createFolder,
                            &files.moveToTrash, &files.remove}) {
        if (!*operation) {
            *operation = [](const QString&) { return false; };
        }
    }
    for (auto* operation : {&files.copyItem, &files.moveItem}) {
        if (!*operation) {
            *operation = [](const QString& from, const QString&) -> MacInstallFiles::Status {
                // The refusal names the source path, so the error shows which item could not be
                // copied or moved.
                return std::unexpected(QStringLiteral("%1: no file operations were given").arg(from));
            };
        }
    }
    return files;
}

} // namespace

MacInstallFiles::MacInstallFiles(QStringList folders, QString source, Clock::time_point deadline, Files files)
    : folders(std::move(folders))
    , source(std::move(source))
    , deadline(deadline)
    , files(refusingWhereMissing(std::move(files))) {
}

QString MacInstallFiles::backupName() {
    // The backup lives inside the staging folder, so removing that folder also removes the
    // replaced copy.
    return QStringLiteral("old-") + MacInstallPlan::appFileName();
}

MacInstallFiles::Info MacInstallFiles::info(const QString& bundle) {
    // Info.plist is read directly, not through the `files` hooks.
    const auto dictionary = PropertyListInfoDictionary::load(bundle + QStringLiteral("/Contents/Info.plist"));
    if (!dictionary) {
        return {};
    }
    return {dictionary->text(QStringLiteral("CFBundleIdentifier")),
            dictionary->text(QStringLiteral("CFBundleVersion"))};
}

QList<MacInstalledCopy> MacInstallFiles::installedCopies() const {
    QList<MacInstalledCopy> copies;
    // The current name comes before the earlier names, so within each folder the current copy is
    // listed first.
    const QStringList names = QStringList{MacInstallPlan::appFileName()} + MacInstallPlan::oldAppFileNames();
    for (const QString& folder : folders) {
        for (const QString& name : names) {
            const QString path = folder + u'/' + name;
            if (files.exists(path)) {
                const Info found = info(path);
                copies.append({path, found.bundleID, found.build});
            }
        }
    }
    return copies;
}

MacInstallPlan::Action MacInstallFiles::action(const std::optional<QString>& thisBuild) const {
    QList<MacInstalledCopy> copies = installedCopies();
    for (;;) {
        // Each time the plan picks a copy that `mayOpen` refuses, that copy's path is dropped and
        // the plan is asked again over what is left.
        const MacInstallPlan::Action chosen = MacInstallPlan::action(thisBuild, copies);
        const auto* openInstalled = std::get_if<MacInstallPlan::OpenInstalled>(&chosen);
        if (!openInstalled || mayOpen(openInstalled->path)) {
            return chosen;
        }
        const QString refused = openInstalled->path;
        // Every entry with the refused path is dropped, not only the first.
        copies.removeIf([&](const MacInstalledCopy& copy) { return copy.path == refused; });
    }
}

bool MacInstallFiles::usable(const QString& folder) const {
    // A path that is already a folder, following links, goes straight to the write check.
    if (!files.isDirectory(folder)) {
        if (files.exists(folder)) {
            // A file or other item under that name is never replaced by a folder.
            return false;
        }
        // The system Applications folder is never created.
        if (folder == MacInstallPlan::systemApplicationsFolder()) {
            return false;
        }
        // The result of `createFolder` is not used. The second `isDirectory` decides, so a folder
        // another process made meanwhile also counts.
        files.createFolder(folder);
        if (!files.isDirectory(folder)) {
            return false;
        }
    }
    return files.isWritable(folder);
}

std::expected<QString, MacInstallError> MacInstallFiles::copy(const QString& folder) const {
    // The staging folder sits inside the target folder and gets a fresh upper-case UUID each
    // attempt, so attempts never share a staging folder.
    const QString staging =
        folder + u'/' + stagingPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString staged = staging + u'/' + MacInstallPlan::appFileName();
    const QString target = folder + u'/' + MacInstallPlan::appFileName();
    const QString backup = staging + u'/' + backupName();

    // Nothing has changed yet. This is a plain error, so `run` treats it by folder instead of
    // stopping.
    if (!files.createFolder(staging)) {
        return std::unexpected(MacInstallError{QStringLiteral("cannot create %1").arg(staging)});
    }
    // From here on the staging folder goes when the attempt ends, unless it holds the only copy
    // of the old bundle.
    bool keepStaging = false;
    // The lambda is called at once, so every return path passes the staging clean-up below.
    const auto result = [&]() -> std::expected<QString, MacInstallError> {
        if (auto copied = files.copyItem(source, staged); !copied) {
            return std::unexpected(MacInstallError{copied.error()});
        }
        // The signature is checked on the staged copy, before anything in the target folder is
        // touched.
        if (auto checked = checkSignature(staged); !checked) {
            return std::unexpected(MacInstallError{checked.error()});
        }
        clearDownloadMark(staged);

        const bool targetExists = files.exists(target);
        // This is the last point before the target changes. An existing copy makes the outcome
        // `oldCopyInTheWay`, otherwise it is `failed`. Either way it is a `MacInstallFailure`, so
        // `run` tries no other folder.
        if (!(clock() < deadline)) {
            return std::unexpected(MacInstallError{MacInstallFailure{
                targetExists ? MacInstallOutcome::oldCopyInTheWay : MacInstallOutcome::failed,
                QStringLiteral("copying took too long, stopped before changing anything")}});
        }
        bool backedUp = false;
        if (targetExists) {
            // The old copy moves into the staging folder. `moveItem` never replaces, so this fails
            // rather than overwrite anything there.
            if (auto moved = files.moveItem(target, backup); !moved) {
                return std::unexpected(MacInstallError{moved.error()});
            }
            backedUp = true;
        }
        if (auto moved = files.moveItem(staged, target); !moved) {
            // The swap failed, so the backup is moved back to the target name.
            if (backedUp && !files.moveItem(backup, target)) {
                // Putting the backup back failed. Something now stands at the target name.
                if (files.exists(target)) {
                    // Another install put its whole copy in place meanwhile: the old copy is
                    // replaced all the same and goes with the staging folder.
                    return std::unexpected(MacInstallError{moved.error()});
                }
                // The old copy could not be put back: keep it where it is rather than delete it
                // with the staging folder.
                keepStaging = true;
                // Only the new staged copy is deleted. The staging folder stays and keeps the
                // backup.
                files.remove(staged);
                return std::unexpected(MacInstallError{
                    QStringLiteral("%1; the old copy is kept at %2").arg(moved.error(), backup)});
            }
            // Either there was no old copy, or the backup was put back in place.
            return std::unexpected(MacInstallError{moved.error()});
        }
        // Other copies are quit only once the new copy stands at the target.
        quitOtherCopies();
        return target;
    }();
    if (!keepStaging) {
        // On success this also deletes the backup of the replaced copy.
        files.remove(staging);
    }
    return result;
}

QStringList MacInstallFiles::removeOldNamedCopies() const {
    QStringList removed;
    for (const QString& folder : folders) {
        for (const QString& name : MacInstallPlan::oldAppFileNames()) {
            const QString path = folder + u'/' + name;
            // An item under an old name is left alone when its bundle identifier differs from the
            // application's.
            if (!files.exists(path) || info(path).bundleID != MacInstallPlan::appBundleID()) {
                continue;
            }
            // The Trash is tried first, then deletion. A path is listed only if one of them
            // worked.
            if (files.moveToTrash(path) || files.remove(path)) {
                removed << path;
            }
        }
    }
    return removed;
}

std::expected<MacInstallFiles::Result, MacInstallError> MacInstallFiles::run() const {
    // If the source's Info.plist cannot be read, the build is absent.
    const std::optional<QString> thisBuild = info(source).build;
    const MacInstallPlan::Action chosen = action(thisBuild);
    if (const auto* openInstalled = std::get_if<MacInstallPlan::OpenInstalled>(&chosen)) {
        // The installed copy is opened without launch arguments.
        const auto opened = open(openInstalled->path, {});
        if (opened) {
            return Result{MacInstallOutcome::openedInstalled, openInstalled->path};
        }
        // The open failed. When this build is the same or newer, the run falls through and
        // installs over the installed copy. Otherwise it stops with `failed`.
        if (!MacInstallPlan::isSameOrNewer(thisBuild, info(openInstalled->path).build)) {
            return std::unexpected(MacInstallError{MacInstallFailure{
                MacInstallOutcome::failed, QStringLiteral("a newer copy at %1 did not open: %2")
                                               .arg(openInstalled->path, opened.error())}});
        }
    }

    QStringList notes;
    for (const QString& folder : folders) {
        // This check comes before `usable`, which may create the folder.
        const bool existed = files.exists(folder + u'/' + MacInstallPlan::appFileName());
        if (!usable(folder)) {
            // An unusable folder that holds the copy stops the run. An unusable folder without a
            // copy is noted and skipped.
            if (existed) {
                return std::unexpected(MacInstallError{
                    MacInstallFailure{MacInstallOutcome::oldCopyInTheWay,
                                      folder + QStringLiteral(": the old copy cannot be changed")}});
            }
            notes << folder + QStringLiteral(": cannot write there");
            continue;
        }
        const auto attempt = [&]() -> std::expected<Result, MacInstallError> {
            const auto target = copy(folder);
            if (!target) {
                return std::unexpected(target.error());
            }
            // Copies under old names are removed only after the new copy is in place. The launcher
            // is told before the copy is opened.
            updateLauncher(*target, removeOldNamedCopies());
            // The installed copy receives `installedFrom` through its launch arguments.
            if (auto opened = open(*target, MacInstallPlan::launchArguments(installedFrom)); !opened) {
                return std::unexpected(MacInstallError{MacInstallFailure{
                    MacInstallOutcome::failed,
                    QStringLiteral("installed, but opening it failed: ") + opened.error()}});
            }
            return Result{MacInstallOutcome::installed, *target};
        }();
        if (attempt) {
            return attempt;
        }
        // Failures the engine reports itself, such as a missed deadline or a failed open, end the
        // run as they are.
        if (std::holds_alternative<MacInstallFailure>(attempt.error())) {
            return attempt;
        }
        const QString text = folder + QStringLiteral(": ") + errorText(attempt.error());
        // A plain error in a folder that already held a copy ends the run as `oldCopyInTheWay`,
        // prefixed with the folder.
        if (existed) {
            return std::unexpected(
                MacInstallError{MacInstallFailure{MacInstallOutcome::oldCopyInTheWay, text}});
        }
        notes << text;
    }
    // Example: with two folders that both cannot be written to, the description is "<first>:
    // cannot write there; <second>: cannot write there". With no folders it is empty.
    return std::unexpected(
        MacInstallError{MacInstallFailure{MacInstallOutcome::failed, notes.join(QStringLiteral("; "))}});
}

} // namespace qv
