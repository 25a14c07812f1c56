#pragma once

#include "MacMonitor/Sources/Services/MacNetworkWatching.h"

namespace qv::test {

// A network watcher the test drives: `setOnline` stores the value and, when it changed, calls
// `onChange` like the live watcher does.
class FakeNetworkWatching : public MacNetworkWatching {
public:
    int startCalls = 0;

    bool isOnline() const override { return m_online; }
    void start() override { ++startCalls; }

    void setOnline(bool online) {
        if (online == m_online) {
            return;
        }
        m_online = online;
        deliver(online);
    }

private:
    bool m_online = true;
};

} // namespace qv::test
