#pragma once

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

    // Moves an item within one file system. Fails when `to` exists.
    static std::expected<void, QString> move(const QString& from, const QString& to);

    // Checks that nobody but `uid` and root can change the item at `relative` inside `folder`: the
    // folder, every folder on the way, the item and everything below it are owned by `uid` or root
    // and writable by nobody else, none is set-id or sticky, and only `folder` itself may be
    // reached through a link. The error names the first item that fails.
    static std::expected<void, QString> checkOwnership(const QString& folder, const QString& relative,
                                                       unsigned uid);

    // Removes an item and everything below it without following links. A missing item is fine.
    static std::expected<void, QString> remove(const QString& path);
};

} // namespace qv
