#include "Platform/Linux/FolderListing.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qv {

std::expected<std::vector<QByteArray>, int> FolderListing::names(int folder) {
    // A fresh open of the folder, not a duplicate: a duplicate would share the position with
    // `folder`, and a second listing through it would start at the end.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return std::unexpected(errno);
    }
    DIR* listing = ::fdopendir(own);
    if (!listing) {
        // The descriptor is the listing's only once fdopendir succeeds.
        const int error = errno;
        ::close(own);
        return std::unexpected(error);
    }
    std::vector<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) {
        return std::unexpected(error);
    }
    return names;
}

} // namespace qv
