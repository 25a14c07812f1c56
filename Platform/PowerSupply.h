#pragma once

#include <QObject>

#include <optional>

namespace qv {

// The computer's power supply as it is now.
struct PowerSupplyReading {
    // Runs on external power; absent when that cannot be told.
    std::optional<bool> isPluggedIn;
    // Charge of the system battery as a fraction (not limited to 0...1 here); absent without one.
    std::optional<float> batteryLevel;
    // A system battery exists (not a mouse's or a headset's).
    bool hasBattery = false;

    bool operator==(const PowerSupplyReading&) const = default;
};

// The power supply and its changes. `current()` may be called from any thread; `start()` and the
// signal belong to the thread the object lives on (the main thread).
class PowerSupply : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PowerSupply() override = default;

    virtual PowerSupplyReading current() const = 0;
    // Begins following changes (once). Returns whether the source of power information was reached.
    virtual bool start() = 0;

Q_SIGNALS:
    // The power source or the battery changed.
    void changed();
};

} // namespace qv
