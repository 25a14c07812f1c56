#pragma once

#include <QString>

#include <expected>

namespace qv::test {

// Copies of the real programs find each other among the user's processes, so tests and benchmarks
// that start them hold one lock of the machine while they run: two runs take turns instead of
// taking each other's copies for their own. The lock is held until the process ends and leaves
// nothing behind.
class RealProgramsLock {
public:
    RealProgramsLock() = delete;

    // Waits until this process holds the lock, saying on standard error, as `who`, that it waits.
    static std::expected<void, QString> hold(const char* who);
    // Holds the lock when the test runner asks for it (the tests of such a folder run with
    // QV_HOLD_REAL_PROGRAMS_LOCK set; listing the tests does not); a failure ends the process.
    static void holdWhenAsked(const char* who);
};

} // namespace qv::test
