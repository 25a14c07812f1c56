/*
 * Builds what the display and the menu show from one snapshot of the controller's observed values
 * and its engine, gathered in displayInputs. Both displayState and menuModel call displayInputs
 * again on each read, so neither keeps a cached copy. statusWindowLine uses only the place name.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"

#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"
#include "MacMonitor/Sources/Display/MacDisplayInputs.h"
#include "MacMonitor/Sources/Display/MacStatusWords.h"

// What the person sees, worked out anew from the controller and its engine on every read.

namespace qv {

MacDisplayState MacMonitorController::displayState() const {
    return MacDisplayState::of(displayInputs());
}

MacMenuModel MacMonitorController::menuModel() const {
    return MacMenuModel::of(displayInputs());
}

QString MacMonitorController::statusWindowLine() const {
    return MacStatusWords::statusWindowLine(*m_placeName);
}

MacDisplayInputs MacMonitorController::displayInputs() const {
    MacDisplayInputs inputs;
    // Each controller Activity maps to the display Activity of the same name. A new Activity value
    // needs its own case here, or inputs.activity keeps its default.
    switch (*m_activity) {
    case Activity::none:
        inputs.activity = MacDisplayInputs::Activity::none;
        break;
    case Activity::settingUp:
        inputs.activity = MacDisplayInputs::Activity::settingUp;
        break;
    case Activity::removing:
        inputs.activity = MacDisplayInputs::Activity::removing;
        break;
    }
    inputs.hasToken = hasToken();
    // tokenUnreadable is set only when reading the token returns an error, and that error's cause
    // goes with it. A successful read leaves both fields at their defaults.
    if (const auto token = m_deps.identity->token(); !token) {
        inputs.tokenUnreadable = true;
        inputs.tokenCause = token.error().cause;
    }
    // Without an engine, inputs.engine stays default-constructed.
    if (m_engine) {
        inputs.engine = MacDisplayInputs::Engine::of(*m_engine);
    }
    inputs.removedNotice = *m_removedNotice;
    inputs.pausedByPerson = *m_pausedByPerson;
    inputs.waitingForNetwork = *m_waitingForNetwork;
    inputs.placeName = *m_placeName;
    inputs.message = *m_message;
    inputs.loginItemOn = *m_loginItemOn;
    inputs.loginItemNeedsApproval = *m_loginItemNeedsApproval;
    inputs.onBattery = *m_onBattery;
    // hasLid is false when there is no conditions object, and otherwise follows whether it reports
    // a battery.
    inputs.hasLid = m_deps.conditions && m_deps.conditions->hasBattery();
    // The sleep times are filled only while a sleep notice is held.
    if (const auto& notice = *m_sleepNotice) {
        inputs.sleptFrom = notice->from;
        inputs.sleptTo = notice->to;
    }
    return inputs;
}

} // namespace qv
