#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

// Files that only the user may read, written so that a reader never sees half of one. No call
// follows a symbolic link at the file itself, and errors come back as text for the caller's log.
namespace qv::PrivateFile {

// Makes sure `path` is a folder that belongs to the user with mode 0700, creating it (and missing
// parents, also 0700) when absent and narrowing its mode when wider. A symbolic link or a folder of
// another user is refused.
std::expected<void, QString> ensureDirectory(const QString& path);

// Replaces the file at `path` with `bytes`, mode 0600: written to a new file beside it, flushed to
// disk, then renamed over the old one, and the folder flushed. The folder must exist.
std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes);

// The whole file, or nothing when there is no file. A symbolic link, something other than a regular
// file, or a file larger than `maximumSize` is an error.
std::expected<std::optional<QByteArray>, QString> read(const QString& path, qint64 maximumSize);

// Removes the file; a missing file is fine.
std::expected<void, QString> remove(const QString& path);

// Removes the files that writes of `path` left beside it when a program ended in the middle of one.
// Should another program be writing the same file at that moment, its write fails and its next write
// replaces the file again.
void removeLeftovers(const QString& path);

} // namespace qv::PrivateFile
