#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace qv {

// The file operations behind a reading buffer. A reader never sees half a file: a save writes a new
// file beside the old one, flushes it to disk, renames it over the old one and flushes the folder,
// so a crash at any instant leaves either the old or the new file. Errors come back as text for the
// log. Safe to call from any thread; calls on one path must not overlap.
class MonitorReadingBufferFile {
public:
    // Files larger than this are not read (3000 readings take well under a megabyte).
    static constexpr qint64 maximumSize = 64 * 1024 * 1024;

    // The whole file; nothing when there is no file. Something other than a regular file, or a file
    // larger than maximumSize, is an error.
    static std::expected<std::optional<QByteArray>, QString> read(const QString& path);

    // Creates the file's folder with any missing parents (mode 0700), then replaces the file with
    // `bytes` (mode 0600).
    static std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes);

    // Removes the file; a missing file is no failure.
    static std::expected<void, QString> remove(const QString& path);

    // Removes the files that saves of `path` left beside it when the program ended in the middle of
    // one. Should another copy of the program be saving the same file at that moment, its save fails
    // and its next save writes the file again.
    static void removeLeftovers(const QString& path);
};

} // namespace qv
