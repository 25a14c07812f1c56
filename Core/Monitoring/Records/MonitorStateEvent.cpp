/*
 * Maps each state event to the snake_case string sent in a state request's "event" key.
 */
#include "Core/Monitoring/Records/MonitorStateEvent.h"

namespace qv {

std::string_view wireString(MonitorStateEvent event) {
    switch (event) {
    case MonitorStateEvent::goingToSleep:
        return "going_to_sleep";
    case MonitorStateEvent::wokeUp:
        return "woke_up";
    case MonitorStateEvent::shuttingDown:
        return "shutting_down";
    case MonitorStateEvent::appClosing:
        return "app_closing";
    case MonitorStateEvent::away:
        return "away";
    case MonitorStateEvent::backHome:
        return "back_home";
    }
    // Only an out-of-range value reaches this line; it falls back to "away", the same event a
    // default MonitorStateRequest holds.
    return "away";
}

} // namespace qv
