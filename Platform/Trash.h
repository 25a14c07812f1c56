#pragma once

#include <QString>

namespace qv {

// The desktop's Trash.
class Trash {
public:
    // Moves an item to the Trash. False when the Trash refuses it.
    static bool moveToTrash(const QString& path);
};

} // namespace qv
