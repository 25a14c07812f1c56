#pragma once

#include <QString>

#include <expected>

namespace qv {

// Whole-tree file operations on bundles. Errors carry the system's description of what failed.
class FileTree {
public:
    // Copies the item at `from` to `to`, which must not exist yet. Folders are copied with
    // everything below them, symbolic links as links (never followed), permission bits are kept.
    // Any other kind of item (device, pipe, socket) fails the copy.
    static std::expected<void, QString> copy(const QString& from, const QString& to);

    // Moves an item within one file system. Fails when `to` exists.
    static std::expected<void, QString> move(const QString& from, const QString& to);

    // Removes an item and everything below it without following links. A missing item is fine.
    static std::expected<void, QString> remove(const QString& path);
};

} // namespace qv
