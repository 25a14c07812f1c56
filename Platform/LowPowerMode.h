#pragma once

#include <QObject>

namespace qv {

// Whether the system's low-power mode is on. `isOn()` may be called from any thread; `start()`
// and the signal belong to the thread the object lives on.
class LowPowerMode : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~LowPowerMode() override = default;

    virtual bool isOn() const = 0;
    // Begins following changes (once). Returns whether the setting's owner was reached.
    virtual bool start() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace qv
