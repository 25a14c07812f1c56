#pragma once

#include "MacMonitor/Sources/Controller/MacAppControlling.h"

namespace qv {

class MacMonitorController;

// The application delegate's view of the controller: passes its calls on and reads its published
// state and dependency bundle.
class MacAppControllerLink : public MacAppControlling {
public:
    // `controller` must outlive the link.
    explicit MacAppControllerLink(MacMonitorController& controller);

    MacLoginItemControlling& loginItem() override;
    bool hasToken() override;
    bool pausedByPerson() const override;
    double quitMessageLimit() const override;

    void prepareForLaunch(std::function<void()> ready) override;
    bool turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) override;
    void launch() override;
    void reopened() override;
    void setupClosed() override;
    void statusClosed() override;
    void refreshPower() override;
    std::optional<ClosingWork> quitMessageWork() override;

    Subscription subscribeToChanges(std::function<void()> callback) override;
    Subscription subscribeToShowSetup(std::function<void(bool)> callback) override;
    Subscription subscribeToShowStatus(std::function<void(bool)> callback) override;
    Subscription subscribeToSetupDone(std::function<void(bool)> callback) override;
    bool setupDone() const override;

private:
    MacMonitorController& m_controller;
};

} // namespace qv
