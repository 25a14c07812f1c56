#include "Platform/Trash.h"

#include <QFile>

namespace qv {

bool Trash::moveToTrash(const QString& path) {
    // The freedesktop.org Trash: the home trash, or the trash at the top of the item's file system.
    return QFile::moveToTrash(path);
}

} // namespace qv
