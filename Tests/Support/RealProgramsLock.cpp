#include "Tests/Support/RealProgramsLock.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>

namespace qv::test {

std::expected<void, QString> RealProgramsLock::hold(const char* who) {
    // Left open on purpose: the lock ends with the process.
    const int lock = ::open(QV_REAL_PROGRAMS_LOCK, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        return std::unexpected(QStringLiteral("cannot open the lock file " QV_REAL_PROGRAMS_LOCK));
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        return {};
    }
    std::fprintf(stderr, "%s: waiting for another run that starts the real programs to end\n", who);
    if (::flock(lock, LOCK_EX) != 0) {
        return std::unexpected(QStringLiteral("cannot lock " QV_REAL_PROGRAMS_LOCK));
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
