#pragma once

#include <QString>

namespace qv {

// The desktop's Trash (freedesktop.org): only the home trash of the account this process runs as.
class Trash {
public:
    // Moves an item into "<home>/.local/share/Trash" with its ".trashinfo" record. `home` is the
    // account's home from the password database. Refuses (false) as root, when the item lies on
    // another file system than that trash, and when a folder of the trash is a link, is not owned
    // by this account or is writable by others: the caller deletes instead.
    static bool moveToTrash(const QString& path, const QString& home);
};

} // namespace qv
