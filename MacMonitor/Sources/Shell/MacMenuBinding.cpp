/*
 * Builds a MacMenuBinding whose callbacks reach a MacMonitorController through a QPointer. Once
 * the controller is destroyed, each command does nothing, and the model and subscription callbacks
 * return empty values instead.
 */
#include "MacMonitor/Sources/Shell/MacMenuBinding.h"

#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Shell/MacControllerCommand.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>

namespace qv {

MacMenuBinding MacMenuBinding::to(MacMonitorController& controller) {
    MacMenuBinding binding;
    // The commands check that the controller still exists: a task started from the panel may run
    // after the application began to take itself down.
    const QPointer<MacMonitorController> c(&controller);
    // A destroyed controller gives the panel a default-built model.
    binding.menuModel = [c] { return c ? c->menuModel() : MacMenuModel{}; };
    binding.subscribeToChanges = [c](std::function<void()> callback) {
        return c ? c->subscribeToChanges(std::move(callback)) : Subscription();
    };
    binding.subscribeToAskKeepAwake = [c](std::function<void(bool)> callback) {
        // Adapts the plain bool callback the binding takes to the const bool& one that `subscribe`
        // calls.
        return c ? c->askKeepAwake().subscribe(
                       [callback = std::move(callback)](const bool& ask) { callback(ask); })
                 : Subscription();
    };
    binding.openSetup = [c] {
        if (c) {
            c->openSetup();
        }
    };
    // The commands that return a task come from weakControllerCommand; the others are lambdas over
    // the QPointer.
    binding.stillHome = weakControllerCommand(controller, &MacMonitorController::stillHome);
    binding.pause = weakControllerCommand(controller, &MacMonitorController::pause);
    binding.resume = [c] {
        if (c) {
            c->resume();
        }
    };
    binding.setLoginItem = [c](bool on) {
        if (c) {
            c->setLoginItem(on);
        }
    };
    binding.stopAndRemove = weakControllerCommand(controller, &MacMonitorController::stopAndRemove);
    binding.refreshLoginItem = [c] {
        if (c) {
            c->refreshLoginItem();
        }
    };
    binding.refreshPower = [c] {
        if (c) {
            c->refreshPower();
        }
    };
    binding.sleepNoticeSeen = [c] {
        if (c) {
            c->sleepNoticeSeen();
        }
    };
    // Quit and openURL never touch the controller, so they need no check.
    binding.quit = [] { QCoreApplication::quit(); };
    binding.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The shared pointers are copied here, so the binding shares ownership of keep-awake and the
    // settings with the controller's deps.
    binding.keepAwake = controller.deps().keepAwake;
    binding.defaults = controller.deps().defaults;
    return binding;
}

} // namespace qv
