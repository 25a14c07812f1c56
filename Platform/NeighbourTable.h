#pragma once

#include <QByteArray>

#include <cstddef>
#include <expected>

namespace qv {

// The kernel's IPv4 neighbour table (the link-layer addresses of hosts on the local links).
class NeighbourTable {
public:
    // A dump longer than this is refused.
    static constexpr std::size_t maximumDumpLength = 1048576;

    // The table as the kernel dumps it over rtnetlink: the RTM_NEWNEIGH messages of family AF_INET
    // that come before the closing NLMSG_DONE, each with its alignment padding. Fails with the errno
    // of the call that failed or of the kernel's error answer (EBADMSG for a malformed answer,
    // EMSGSIZE for a dump past the limit). Blocks briefly on the kernel; reads the namespace of the
    // calling thread.
    static std::expected<QByteArray, int> dumpIPv4();
};

} // namespace qv
