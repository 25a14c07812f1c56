#pragma once

#include "Platform/PowerSupply.h"

#include <mutex>

namespace qv::test {

// A power supply the test sets; `set` announces the change like the live one does.
class FakePowerSupply : public PowerSupply {
public:
    int startCalls = 0;

    PowerSupplyReading current() const override {
        const std::lock_guard lock(m_mutex);
        return m_reading;
    }
    bool start() override {
        ++startCalls;
        return true;
    }

    void set(const PowerSupplyReading& reading) {
        {
            const std::lock_guard lock(m_mutex);
            m_reading = reading;
        }
        Q_EMIT changed();
    }

private:
    mutable std::mutex m_mutex;
    PowerSupplyReading m_reading{true, std::nullopt, false};
};

} // namespace qv::test
