#pragma once

#include <QString>

#include <optional>

namespace qv {

// The system events that reach the controller. Each has a text form equal to its name, used in
// the controller's log lines.
enum class MacSystemEvent {
    willSleep,
    didWake,
    willPowerOff,
    screenLocked,
    screenUnlocked,
    sessionResigned,
    sessionBecameActive,
    screensSlept,
    screensWoke,
};

// "willSleep", "didWake", ...
QString rawValue(MacSystemEvent event);

// The event whose text form is exactly `raw`; absent for any other text.
std::optional<MacSystemEvent> macSystemEventFromRawValue(const QString& raw);

} // namespace qv
