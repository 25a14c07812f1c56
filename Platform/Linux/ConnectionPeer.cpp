/*
 * Identifies the process at the other end of a connected Unix socket through SO_PEERCRED. It can
 * also check whether that process runs a given program, by comparing the device and inode of
 * /proc/<pid>/exe with those of the program file.
 */
#include "Platform/ConnectionPeer.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>

namespace qv {

std::optional<ConnectionPeer> ConnectionPeer::of(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    return ConnectionPeer{credentials.pid, credentials.uid};
}

bool ConnectionPeer::runs(const QString& executable) const {
    struct stat running {};
    struct stat expected {};
    return ::stat(QStringLiteral("/proc/%1/exe").arg(pid).toLatin1().constData(), &running) == 0 &&
           ::stat(QFile::encodeName(executable).constData(), &expected) == 0 &&
           running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

} // namespace qv
