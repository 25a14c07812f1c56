#pragma once

#include "Platform/NetworkChanges.h"

namespace qv::test {

// Network changes the test announces with `Q_EMIT changed()`.
class FakeNetworkChanges : public NetworkChanges {
public:
    bool startable = true;
    int startCalls = 0;

    bool start() override {
        ++startCalls;
        return startable;
    }
};

} // namespace qv::test
