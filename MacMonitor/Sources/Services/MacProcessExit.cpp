#include "MacMonitor/Sources/Services/MacProcessExit.h"

#include <cstdio>
#include <unistd.h>

namespace qv {

void MacProcessExit::exitNow(int status) {
    // Lifecycle lines are written synchronously (journal or standard error); what remains buffered is
    // in the C streams.
    std::fflush(nullptr);
    ::_exit(status);
}

} // namespace qv
