#pragma once

#include "Platform/CheckedFolder.h"

#include <QString>

#include <expected>

namespace qv {

// Whole-tree file operations on bundles. Errors carry the system's description of what failed.
class FileTree {
public:
    enum class Modes {
        kept,      // permission bits as in the source, set-id and sticky bits included
        installed, // folders 0755; files 0755 when any executable bit is set in the source, else 0644
    };

    // Copies the item at `from` to `to`, which must not exist yet. Folders are copied with
    // everything below them, symbolic links as links (never followed), permission bits as `modes`
    // says. Any other kind of item (device, pipe, socket) fails the copy.
    static std::expected<void, QString> copy(const QString& from, const QString& to,
                                             Modes modes = Modes::kept);

    // Copies the item at `from` to `name` inside `into` (which must not exist yet), as `copy` does.
    static std::expected<void, QString> copy(const QString& from, const CheckedFolder& into,
                                             const QString& name, Modes modes);

    // Moves `fromName` inside `from` to `toName` inside `to`, within one file system, through the
    // folders' descriptors. Fails when the target exists.
    static std::expected<void, QString> move(const CheckedFolder& from, const QString& fromName,
                                             const CheckedFolder& to, const QString& toName);

    // Checks that nobody but the folder's account and root can change the item `name` inside
    // `folder` (a checked folder): the item and everything below it are owned by that account or
    // root and writable by nobody else, none is set-id or sticky, and the item is no link. The
    // error names the first item that fails.
    static std::expected<void, QString> checkOwnership(const CheckedFolder& folder, const QString& name);

    // Removes an item and everything below it without following links. A missing item is fine.
    static std::expected<void, QString> remove(const QString& path);
    // The same for `name` inside `folder`, through the folder's descriptor.
    static std::expected<void, QString> remove(const CheckedFolder& folder, const QString& name);
};

} // namespace qv
