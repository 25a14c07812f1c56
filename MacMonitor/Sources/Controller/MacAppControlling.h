#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace qv {

// What the application delegate reads from and asks of the controller: start-up, reopening, the
// windows' published wishes, the power and keep-awake inputs and the closing message. Main thread
// only.
class MacAppControlling {
public:
    // The closing message: runs once, touches only what it captured.
    using ClosingWork = std::function<QCoro::Task<>()>;

    virtual ~MacAppControlling() = default;

    virtual MacLoginItemControlling& loginItem() = 0;
    // Whether a device token is stored now.
    virtual bool hasToken() = 0;
    virtual bool pausedByPerson() const = 0;
    // The longest wait for the closing message at quit, in seconds.
    virtual double quitMessageLimit() const = 0;

    // Calls `ready` once the stored identity is known (read away from the main thread at launch).
    virtual void prepareForLaunch(std::function<void()> ready) = 0;
    virtual bool turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) = 0;
    virtual void launch() = 0;
    virtual void reopened() = 0;
    virtual void setupClosed() = 0;
    // The status window was closed: it is no longer to be shown.
    virtual void statusClosed() = 0;
    virtual void refreshPower() = 0;
    virtual std::optional<ClosingWork> quitMessageWork() = 0;

    // Every change of the controller's published state or of its engine.
    [[nodiscard]] virtual Subscription subscribeToChanges(std::function<void()> callback) = 0;
    // The current value at once, then every value assigned.
    [[nodiscard]] virtual Subscription subscribeToShowSetup(std::function<void(bool)> callback) = 0;
    [[nodiscard]] virtual Subscription subscribeToShowStatus(std::function<void(bool)> callback) = 0;
    // The setup step, as whether it is the done step: the current value at once, then every step.
    [[nodiscard]] virtual Subscription subscribeToSetupDone(std::function<void(bool)> callback) = 0;
    virtual bool setupDone() const = 0;
};

} // namespace qv
