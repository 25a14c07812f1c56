#pragma once

#include <QByteArray>

#include <expected>
#include <vector>

namespace qv {

// Reads the names in a folder that is held open.
class FolderListing {
public:
    // The names in the open folder `folder`, "." and ".." left out, in the order the file system
    // gives them. The folder is read through a descriptor of its own, so `folder` keeps its place
    // and stays the caller's; that descriptor is closed again whether the reading works or not.
    // Fails with the system's error number, also when the reading stops part way.
    static std::expected<std::vector<QByteArray>, int> names(int folder);
};

} // namespace qv
