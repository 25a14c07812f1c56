#pragma once

#include "Platform/CheckedFolder.h"

#include <QString>

namespace qv {

// The desktop's Trash (freedesktop.org): only the home trash of the account this process runs as.
class Trash {
public:
    // Moves `name` inside the checked `folder` into "<home>/.local/share/Trash", with its
    // ".trashinfo" record naming the item's path as `folder` names it. The item is taken from the
    // folder as it was checked, through its descriptor, and the trash's folders are opened one by
    // one from `home` (checked too: the account's home from the password database) without
    // following a link. Refuses (false) as root, when the item lies on another file system than
    // that trash, and when the home or a folder of the trash is not owned by this account, or a
    // folder of the trash is a link or writable by others: the caller deletes instead.
    static bool moveToTrash(const CheckedFolder& folder, const QString& name, const CheckedFolder& home);
};

} // namespace qv
