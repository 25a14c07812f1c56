/*
 * Maps each system event to its text form and back through one table, searched from the start in
 * both directions.
 */
#include "MacMonitor/Sources/Services/MacSystemEvent.h"

#include <array>
#include <utility>

namespace qv {

namespace {

// A new event needs a row here and a larger count in the array type.
constexpr std::array<std::pair<MacSystemEvent, char16_t const*>, 9> rawValues{{
    {MacSystemEvent::willSleep, u"willSleep"},
    {MacSystemEvent::didWake, u"didWake"},
    {MacSystemEvent::willPowerOff, u"willPowerOff"},
    {MacSystemEvent::screenLocked, u"screenLocked"},
    {MacSystemEvent::screenUnlocked, u"screenUnlocked"},
    {MacSystemEvent::sessionResigned, u"sessionResigned"},
    {MacSystemEvent::sessionBecameActive, u"sessionBecameActive"},
    {MacSystemEvent::screensSlept, u"screensSlept"},
    {MacSystemEvent::screensWoke, u"screensWoke"},
}};

} // namespace

QString rawValue(MacSystemEvent event) {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == event) {
            return QString::fromUtf16(raw);
        }
    }
    // A value outside the enum gives an empty string.
    return {};
}

std::optional<MacSystemEvent> macSystemEventFromRawValue(const QString& raw) {
    for (const auto& [event, candidate] : rawValues) {
        // The match is exact and case-sensitive: "willsleep" or " willSleep" gives no event.
        if (raw == QStringView(candidate)) {
            return event;
        }
    }
    return std::nullopt;
}

} // namespace qv
