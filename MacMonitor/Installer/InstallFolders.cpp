/*
 * Keeps the folders one install request has checked and sends every file operation through their
 * open descriptors. `check` opens a folder by walking from the top and keeps it; `place` splits a
 * path into folder and name and reaches the folder through the nearest kept one, or checks it now.
 * `files` wraps these into the engine's operations, each holding a shared pointer to this object,
 * so the kept folders stay open as long as the operations do. The object must be owned by a
 * shared_ptr, because `files` calls shared_from_this.
 */
#include "MacMonitor/Installer/InstallFolders.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/FileTree.h"
#include "Platform/Trash.h"

#include <QFile>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace qv {

// The stored walk never creates; creation is asked per call in `check`, so `place` and the Trash
// home never make folders.
InstallFolders::InstallFolders(CheckedFolder::Walk walk)
    : m_walk(std::move(walk)) {
    m_walk.create = false;
}

std::expected<CheckedFolder, QString> InstallFolders::check(const QString& folder, bool create) {
    const QString path = MacInstallPlan::standardizedPath(folder);
    // Compared after standardizing, so two spellings of one folder share one entry; a kept folder
    // is returned without a new walk, even when `create` is set.
    for (const CheckedFolder& kept : std::as_const(m_kept)) {
        if (kept.path() == path) {
            return kept;
        }
    }
    CheckedFolder::Walk walk = m_walk;
    walk.create = create;
    auto checked = CheckedFolder::open(path, walk);
    if (checked) {
        // Only successes are kept; a refused folder is walked again on the next call.
        m_kept.append(*checked);
    }
    return checked;
}

std::expected<std::pair<CheckedFolder, QString>, QString> InstallFolders::place(const QString& path) {
    const QString item = MacInstallPlan::standardizedPath(path);
    const qsizetype slash = item.lastIndexOf(u'/');
    // Refuses a path with no slash or ending in one: "/Applications/" is an error, while "/X.app"
    // gives folder "/" and name "X.app".
    if (slash < 0 || slash + 1 == item.size()) {
        return std::unexpected(QStringLiteral("%1 is not an item in a folder").arg(path));
    }
    const QString name = item.mid(slash + 1);
    const QString folder = slash == 0 ? QStringLiteral("/") : item.left(slash);
    const auto kept = nearestKept(folder);
    if (!kept) {
        // Not below any kept folder: its folder is checked now but not kept.
        auto checked = CheckedFolder::open(folder, m_walk);
        if (!checked) {
            return std::unexpected(checked.error());
        }
        return std::pair{*checked, name};
    }
    // Reached from the kept descriptor by the remaining names, so names above the kept folder are
    // not looked up again.
    auto below = kept->first.child(kept->second);
    if (!below) {
        return std::unexpected(below.error());
    }
    return std::pair{*below, name};
}

std::optional<std::pair<CheckedFolder, QString>> InstallFolders::nearestKept(const QString& folder) const {
    const CheckedFolder* nearest = nullptr;
    for (const CheckedFolder& kept : std::as_const(m_kept)) {
        // "/a/b" holds "/a/b/c" (below "/a/b/") but not "/a/bc".
        if ((folder == kept.path() || folder.startsWith(kept.pathOf(QString()))) &&
            (!nearest || kept.path().size() > nearest->path().size())) {
            // The longest kept path wins: for "/a/b/c" with "/a" and "/a/b" kept, "/a/b" is chosen
            // and the rest is "c".
            nearest = &kept;
        }
    }
    if (!nearest) {
        return std::nullopt;
    }
    return std::pair{*nearest, folder.mid(nearest->pathOf(QString()).size())};
}

MacInstallFiles::Files InstallFolders::files(const QString& home,
                                             std::function<void(const QString&)> refused) {
    MacInstallFiles::Files files;
    // Each operation below copies this pointer, so this object lives as long as any of the
    // returned functions.
    const std::shared_ptr<InstallFolders> self = shared_from_this();
    files.exists = [self](const QString& path) {
        struct stat info {};
        // Asked through the checked folder with AT_SYMLINK_NOFOLLOW, so a symlink counts as
        // existing whatever it points to.
        if (const auto found = self->place(path)) {
            return ::fstatat(found->first.descriptor(), QFile::encodeName(found->second).constData(), &info,
                             AT_SYMLINK_NOFOLLOW) == 0;
        }
        // Only a question about a folder that may not be used: the answer changes nothing there.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    };
    // Follows symlinks by the plain path; no folder is checked or kept for this question.
    files.isDirectory = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    files.isWritable = [self, refused](const QString& path) {
        // Checking keeps the folder, so later writes there go through it; a refusal is reported to
        // `refused` and answers false.
        const auto checked = self->check(path);
        if (!checked) {
            refused(checked.error());
            return false;
        }
        return checked->isWritable();
    };
    files.createFolder = [self, refused](const QString& path) {
        // Below a kept folder, made through the nearest one: a kept folder further up might reach
        // something else by the names in between by now.
        const QString folder = MacInstallPlan::standardizedPath(path);
        if (const auto kept = self->nearestKept(folder)) {
            return kept->first.child(kept->second, true).has_value();
        }
        // Not below a kept folder: made by a creating walk and kept for the rest of the request.
        const auto made = self->check(folder, true);
        if (!made) {
            refused(made.error());
        }
        return made.has_value();
    };
    files.moveToTrash = [self, home](const QString& path) {
        // The home is walked when an item goes, and not kept: the request's folders stay the
        // Applications folders and what it made in them.
        const auto found = self->place(path);
        if (!found) {
            return false;
        }
        // Opened on each move with the non-creating walk, and never added to the kept folders.
        const auto trashHome = CheckedFolder::open(home, self->m_walk);
        return trashHome && Trash::moveToTrash(found->first, found->second, *trashHome);
    };
    files.remove = [self](const QString& path) {
        const auto found = self->place(path);
        return found && FileTree::remove(found->first, found->second).has_value();
    };
    files.copyItem = [self](const QString& from, const QString& to) { return self->copyItem(from, to); };
    files.moveItem = [self](const QString& from, const QString& to) { return self->moveItem(from, to); };
    return files;
}

std::expected<void, QString> InstallFolders::copyItem(const QString& from, const QString& to) {
    // Only the target goes through a checked folder; the source is read by its path.
    const auto target = place(to);
    if (!target) {
        return std::unexpected(target.error());
    }
    return FileTree::copy(from, target->first, target->second, FileTree::Modes::installed);
}

std::expected<void, QString> InstallFolders::moveItem(const QString& from, const QString& to) {
    // Both ends are placed before anything moves, so a refused target leaves the source where it
    // was.
    const auto source = place(from);
    if (!source) {
        return std::unexpected(source.error());
    }
    const auto target = place(to);
    if (!target) {
        return std::unexpected(target.error());
    }
    return FileTree::move(source->first, source->second, target->first, target->second);
}

} // namespace qv
