/*
 * Wraps one of the controller's coroutine members in closures that hold the controller through a
 * QPointer. A command that runs after the controller is gone finishes without doing anything.
 */
#include "MacMonitor/Sources/Shell/MacControllerCommand.h"

#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"

#include <QPointer>

namespace qv {

std::function<QCoro::Task<>()> weakControllerCommand(MacMonitorController& controller,
                                                     MacControllerCommand command) {
    return [weak = QPointer<MacMonitorController>(&controller), command]() -> QCoro::Task<> {
        if (weak) {
            co_await (weak.data()->*command)();
        }
    };
}

std::function<void()> startControllerCommand(MacMonitorController& controller, MacControllerCommand command) {
    // Each call of the handler starts a new task that runs the same weak body.
    return [body = weakControllerCommand(controller, command)] { startTask(body); };
}

} // namespace qv
