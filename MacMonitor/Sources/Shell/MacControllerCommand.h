#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace qv {

class MacMonitorController;

// One of the controller's asynchronous commands (pause, stillHome, stopAndRemove, ...).
using MacControllerCommand = QCoro::Task<> (MacMonitorController::*)();

// `command` as a coroutine body that holds the controller weakly: a task started from a window or
// the panel may run after the application began to take itself down, and then does nothing.
std::function<QCoro::Task<>()> weakControllerCommand(MacMonitorController& controller,
                                                     MacControllerCommand command);

// A handler that starts `command` as a task of its own on the main thread, holding the controller
// weakly as above.
std::function<void()> startControllerCommand(MacMonitorController& controller, MacControllerCommand command);

} // namespace qv
