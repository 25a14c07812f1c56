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

// A folder that only the user may enter, held open: its files are reached through the open folder,
// never again by the folder's path, so nothing put in place along the path after the check is used.
// The folder and each file are checked on what was opened (without following a symbolic link at
// them): the folder must belong to the user with no group or other access, a file must be a regular
// file of the user's with no group or other permission bits. Anything else is an error, never
// "nothing there". For secrets; a folder or file that fails the check is left as it is.
class Folder {
public:
    // The folder at `path`; absent when nothing is there.
    static std::expected<std::optional<Folder>, QString> open(const QString& path);
    // The same, first creating the folder (mode 0700, missing parents as `ensureDirectory` makes
    // them) when nothing is there. A folder that is there already is taken only as `open` takes it.
    static std::expected<Folder, QString> make(const QString& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const QString& path() const { return m_path; }

    // The whole file `name` (a plain name inside the folder), or nothing when there is no such file.
    // Larger than `maximumSize`, or failing the check above, is an error.
    std::expected<std::optional<QByteArray>, QString> read(const QString& name, qint64 maximumSize) const;
    // Replaces the file `name` with `bytes`, mode 0600, as `writeAtomically` does, inside this folder.
    std::expected<void, QString> writeAtomically(const QString& name, const QByteArray& bytes) const;
    // Removes the file `name`; a missing file is fine.
    std::expected<void, QString> remove(const QString& name) const;

private:
    Folder(int descriptor, QString path);

    int m_descriptor = -1;
    QString m_path;
};

// Removes the files that writes of `path` left beside it when a program ended in the middle of one.
// Should another program be writing the same file at that moment, its write fails and its next write
// replaces the file again.
void removeLeftovers(const QString& path);

} // namespace qv::PrivateFile
