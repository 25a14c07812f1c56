#pragma once

#include <QString>

#include <optional>

namespace qv {

// The process at the other end of a local stream socket, as the kernel recorded it when the
// connection was made.
struct ConnectionPeer {
    qint64 pid = 0;
    unsigned uid = 0;

    // Absent when `socket` is not a connected local socket.
    static std::optional<ConnectionPeer> of(int socket);

    // Whether the peer's program is the file at `executable` (the same file, not just the same
    // name).
    bool runs(const QString& executable) const;
};

} // namespace qv
