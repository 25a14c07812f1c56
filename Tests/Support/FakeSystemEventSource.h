#pragma once

#include "MacMonitor/Sources/Services/MacSystemEventSource.h"

namespace qv::test {

// An event source the test fires by hand.
class FakeSystemEventSource : public MacSystemEventSource {
public:
    int startCalls = 0;

    void start() override { ++startCalls; }
    void fire(MacSystemEvent event) const { deliver(event); }
};

} // namespace qv::test
