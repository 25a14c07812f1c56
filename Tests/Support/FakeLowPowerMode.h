#pragma once

#include "Platform/LowPowerMode.h"

#include <atomic>

namespace qv::test {

// Low-power mode the test switches; `set` announces the change.
class FakeLowPowerMode : public LowPowerMode {
public:
    int startCalls = 0;

    bool isOn() const override { return m_on; }
    bool start() override {
        ++startCalls;
        return true;
    }
    void set(bool on) {
        m_on = on;
        Q_EMIT changed();
    }

private:
    std::atomic<bool> m_on = false;
};

} // namespace qv::test
