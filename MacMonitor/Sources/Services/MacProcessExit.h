#pragma once

namespace qv {

// The one way the application ends its process outside the orderly quit: the lifecycle log and the
// standard streams are flushed, then the process ends at once with `status`. No quit handler, no
// destructor and no further event runs.
class MacProcessExit {
public:
    MacProcessExit() = delete;

    [[noreturn]] static void exitNow(int status);
};

} // namespace qv
