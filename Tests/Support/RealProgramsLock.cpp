#include "Tests/Support/RealProgramsLock.h"

#include <QtGlobal>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace qv::test {

namespace {

// A name in the abstract socket namespace: bound by one process at a time, and gone when that
// process ends, however it ends, so the lock leaves no file behind.
constexpr char kLockName[] = "quorvale-real-programs-lock";

} // namespace

std::expected<void, QString> RealProgramsLock::hold(const char* who) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kLockName, sizeof kLockName - 1);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kLockName - 1);
    // Left open on purpose: the lock ends with the process.
    const int lock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock < 0) {
        return std::unexpected(QStringLiteral("cannot make the lock's socket"));
    }
    bool told = false;
    while (::bind(lock, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE) {
            ::close(lock);
            return std::unexpected(QStringLiteral("cannot take the lock: ") +
                                   QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (!told) {
            std::fprintf(stderr, "%s: waiting for another run that starts the real programs to end\n", who);
            told = true;
        }
        const timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return {};
}

void RealProgramsLock::holdWhenAsked(const char* who) {
    if (!qEnvironmentVariableIsSet("QV_HOLD_REAL_PROGRAMS_LOCK")) {
        return;
    }
    if (const auto held = hold(who); !held) {
        std::fprintf(stderr, "%s: %s\n", who, qPrintable(held.error()));
        std::exit(1);
    }
}

} // namespace qv::test
