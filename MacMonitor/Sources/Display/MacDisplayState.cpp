/*
 * Picks one display state from a snapshot of controller and engine values by a fixed order of
 * rules, and answers which values belong to the chosen case. The place, the time and the token
 * cause are reported absent for cases that do not carry them. Equality compares through these same
 * getters, so values left over in a case that does not carry them do not count.
 */
#include "MacMonitor/Sources/Display/MacDisplayState.h"

#include "MacMonitor/Sources/Display/MacDisplayInputs.h"
#include "MacMonitor/Sources/Display/MacText.h"

namespace qv {

MacDisplayState MacDisplayState::of(const MacDisplayInputs& inputs) {
    using Activity = MacDisplayInputs::Activity;
    if (inputs.activity == Activity::settingUp) {
        return settingUp();
    }
    if (inputs.activity == Activity::removing) {
        return removing();
    }
    // No token with an unreadable store and an engine still counts as paired. Unless the removal
    // notice is up, the person's pause wins, else the cause is shown. Example: unreadable, engine
    // present, not paused gives tokenUnreadable(cause).
    if (!inputs.hasToken && inputs.tokenUnreadable && inputs.engine && !inputs.removedNotice) {
        return inputs.pausedByPerson ? paused() : tokenUnreadable(inputs.tokenCause);
    }
    // Reached with no token and a readable store, or with no engine at all: the removal notice
    // decides between removed and not set up.
    if (!inputs.hasToken || !inputs.engine) {
        return inputs.removedNotice ? removed() : notSetUp();
    }
    if (inputs.pausedByPerson) {
        return paused();
    }
    // Only an absent name becomes the default text; an empty name is kept empty.
    QString place = inputs.placeName ? *inputs.placeName : MacText::text("status.default_place");
    const auto& engine = *inputs.engine;
    // Every phase but running returns here; only running goes on to the flag checks below.
    switch (engine.phase.kind()) {
    case MonitorEnginePhase::Kind::paused:
        // The controller's waiting-for-network flag turns an engine pause into the network wait.
        return inputs.waitingForNetwork ? waitingForNetwork() : paused();
    case MonitorEnginePhase::Kind::pausedByServer:
        return unavailable();
    case MonitorEnginePhase::Kind::stopped:
        return removed();
    case MonitorEnginePhase::Kind::idle:
        return firstCheck(std::move(place));
    case MonitorEnginePhase::Kind::lowBattery:
        return paused();
    case MonitorEnginePhase::Kind::running:
        break;
    }
    if (engine.isAway) {
        return away(std::move(place));
    }
    if (engine.isPlaceUnsure) {
        return placeUnsure(std::move(place));
    }
    if (engine.waitingForConfirmation) {
        return waitingForYes();
    }
    // Both the time and the reading must be known; with either missing, the state stays at first
    // check.
    if (engine.lastReadingAt && engine.lastReading) {
        return checked(std::move(place), *engine.lastReadingAt, *engine.lastReading);
    }
    return firstCheck(std::move(place));
}

bool MacDisplayState::hasPlace() const {
    return m_kind == Kind::firstCheck || m_kind == Kind::checked || m_kind == Kind::away ||
           m_kind == Kind::placeUnsure;
}

std::optional<QString> MacDisplayState::place() const {
    return hasPlace() ? std::optional(m_place) : std::nullopt;
}

std::optional<Date> MacDisplayState::at() const {
    return m_kind == Kind::checked ? std::optional(m_at) : std::nullopt;
}

std::optional<MacDisplayState::TokenCause> MacDisplayState::tokenCause() const {
    return m_kind == Kind::tokenUnreadable ? std::optional(m_tokenCause) : std::nullopt;
}

// Place, time and cause go through the case-checked getters; the reading is compared as stored.
bool MacDisplayState::operator==(const MacDisplayState& other) const {
    return m_kind == other.m_kind && place() == other.place() && at() == other.at() &&
           m_reading == other.m_reading && tokenCause() == other.tokenCause();
}

} // namespace qv
