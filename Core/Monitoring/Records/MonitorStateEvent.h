#pragma once

#include <string_view>

namespace qv {

// What happened to the device, sent to the service one event per request.
enum class MonitorStateEvent {
    goingToSleep,
    wokeUp,
    shuttingDown,
    appClosing,
    away,
    backHome,
};

// "going_to_sleep", "woke_up", "shutting_down", "app_closing", "away", "back_home".
std::string_view wireString(MonitorStateEvent event);

} // namespace qv
