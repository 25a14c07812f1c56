/*
 * Adapts MacMonitorController to the MacAppControlling interface the application delegate uses.
 * Each call either passes straight on to the controller or reads the controller's dependency
 * bundle (`deps()`) or its published values, so the link keeps no state besides the reference. The
 * subscriptions hand back the controller's own Subscription objects. The setup step is reduced to
 * one flag, whether it is the done step, both for the subscription and for `setupDone`.
 */
#include "MacMonitor/Sources/Controller/MacAppControllerLink.h"

#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"

namespace qv {

MacAppControllerLink::MacAppControllerLink(MacMonitorController& controller)
    : m_controller(controller) {
}

MacLoginItemControlling& MacAppControllerLink::loginItem() {
    return *m_controller.deps().loginItem;
}

bool MacAppControllerLink::hasToken() {
    const auto& identity = m_controller.deps().identity;
    // A missing identity counts as having no token.
    return identity && identity->hasToken();
}

bool MacAppControllerLink::pausedByPerson() const {
    // Reads the published value as it is now; changes reach the delegate through
    // `subscribeToChanges`.
    return m_controller.pausedByPerson().value();
}

double MacAppControllerLink::quitMessageLimit() const {
    return m_controller.deps().limits.quitMessage;
}

void MacAppControllerLink::prepareForLaunch(std::function<void()> ready) {
    m_controller.prepareForLaunch(std::move(ready));
}

bool MacAppControllerLink::turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) {
    return m_controller.turnOnStartAtLoginIfFirstLaunch(isInstalled, isDebugBuild);
}

void MacAppControllerLink::launch() {
    m_controller.launch();
}

void MacAppControllerLink::reopened() {
    m_controller.reopened();
}

void MacAppControllerLink::setupClosed() {
    m_controller.setupClosed();
}

void MacAppControllerLink::statusClosed() {
    // Closing the status window clears the published wish to show it, which subscribers of
    // `subscribeToShowStatus` then receive.
    m_controller.setShowStatus(false);
}

void MacAppControllerLink::refreshPower() {
    m_controller.refreshPower();
}

std::optional<MacAppControlling::ClosingWork> MacAppControllerLink::quitMessageWork() {
    auto work = m_controller.quitMessageWork();
    // No closing message means no work at quit; otherwise the controller's work is wrapped as a
    // ClosingWork function.
    if (!work) {
        return std::nullopt;
    }
    return ClosingWork(std::move(*work));
}

Subscription MacAppControllerLink::subscribeToChanges(std::function<void()> callback) {
    return m_controller.subscribeToChanges(std::move(callback));
}

Subscription MacAppControllerLink::subscribeToShowSetup(std::function<void(bool)> callback) {
    return m_controller.showSetup().subscribe(std::move(callback));
}

Subscription MacAppControllerLink::subscribeToShowStatus(std::function<void(bool)> callback) {
    return m_controller.showStatus().subscribe(std::move(callback));
}

Subscription MacAppControllerLink::subscribeToSetupDone(std::function<void(bool)> callback) {
    // The callback receives only whether each published step is the done step, not the step
    // itself.
    return m_controller.setupStep().subscribe([callback = std::move(callback)](const MacSetupStep& step) {
        callback(step.is(MacSetupStep::Kind::done));
    });
}

bool MacAppControllerLink::setupDone() const {
    return m_controller.setupStep().value().is(MacSetupStep::Kind::done);
}

} // namespace qv
