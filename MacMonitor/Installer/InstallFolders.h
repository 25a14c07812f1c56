#pragma once

#include "MacMonitor/Sources/Install/MacInstallFiles.h"
#include "Platform/CheckedFolder.h"

#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

// The folders one request of the install helper works in. Each folder is checked once, on the way
// from the top folder ("/"), and kept open; every change the install makes in it (the staging
// folder, the copy, the backup and its return, the move into place, removals) goes through the
// kept folder, so a folder swapped into its path after the check is never written to.
class InstallFolders : public std::enable_shared_from_this<InstallFolders> {
public:
    explicit InstallFolders(CheckedFolder::Walk walk);

    // Checks `folder`, making it (and missing folders above it) when `create` is set, and keeps it
    // for the rest of the request. A folder kept already is not walked again.
    std::expected<CheckedFolder, QString> check(const QString& folder, bool create = false);

    // The checked folder the item at `path` lies in, and the item's name there: below a kept
    // folder it is reached through that folder's descriptor; elsewhere its folder is checked now.
    std::expected<std::pair<CheckedFolder, QString>, QString> place(const QString& path);

    // The engine's file operations, all through the checked folders (they hold these folders).
    // Items moved to the Trash go to the home trash of `home` (whose folder is checked as well),
    // taken from their checked folder; `refused` hears why a folder may not be used.
    MacInstallFiles::Files files(const QString& home, std::function<void(const QString&)> refused);
    // Copying a bundle into a checked folder (with the modes of an installed copy) and moving
    // items between checked folders.
    std::expected<void, QString> copyItem(const QString& from, const QString& to);
    std::expected<void, QString> moveItem(const QString& from, const QString& to);

private:
    // The kept folder that is `folder` or lies nearest above it, and the rest of the path below it
    // ("" for the folder itself).
    std::optional<std::pair<CheckedFolder, QString>> nearestKept(const QString& folder) const;

    CheckedFolder::Walk m_walk;
    QList<CheckedFolder> m_kept;
};

} // namespace qv
