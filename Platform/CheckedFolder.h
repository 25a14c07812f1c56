#pragma once

#include <QString>

#include <expected>
#include <memory>

namespace qv {

// A folder reached safely and held open. Its path is walked from the top folder ("/") one name at
// a time, each folder opened relative to the one before without following links (O_NOFOLLOW), and
// every folder on the way, the top and the folder itself included, must be owned by the account or
// root and writable by neither group nor others. A link on the way is followed only when it is
// owned by the account or root (it lies in a folder nobody else may change); its target is walked
// the same way. Since the folder is held open, what is done through it happens in the folder that
// was checked, even when its path names something else by then.
class CheckedFolder {
public:
    struct Walk {
        unsigned uid = 0; // the account; root is always trusted besides it
        // Where the walk starts; trusted as it stands. Always "/" in the programs.
        QString top = QStringLiteral("/");
        // Make missing folders at the end of the path (mode 0755) and check them too.
        bool create = false;
    };

    // Opens the folder at the absolute `path`. The error names the first item that fails.
    static std::expected<CheckedFolder, QString> open(const QString& path, const Walk& walk);

    // Opens the folder `relative` ("a/b") below this one with the same checks; no link is followed
    // there. With `create`, missing folders are made (0755).
    std::expected<CheckedFolder, QString> child(const QString& relative, bool create = false) const;

    int descriptor() const { return *m_descriptor; }
    // The path as it was asked for (for texts; never used to reach the folder again).
    const QString& path() const { return m_path; }
    // The path of `name` inside the folder, by path() (for texts too).
    QString pathOf(const QString& name) const;
    // The account the folder was checked for.
    unsigned uid() const { return m_uid; }
    // A path that reaches `relative` below this folder through its descriptor
    // ("/proc/self/fd/<n>/<relative>"), for calls that take only a path. Valid in this process, and
    // in a child until it executes a program.
    QString anchored(const QString& relative = {}) const;

    // Whether this process may create items in the folder.
    bool isWritable() const;

private:
    CheckedFolder(std::shared_ptr<const int> descriptor, QString path, unsigned uid)
        : m_descriptor(std::move(descriptor))
        , m_path(std::move(path))
        , m_uid(uid) {}

    std::shared_ptr<const int> m_descriptor;
    QString m_path;
    unsigned m_uid = 0;
};

} // namespace qv
