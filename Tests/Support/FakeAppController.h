#pragma once

#include "MacMonitor/Sources/Controller/MacAppControlling.h"

#include <QStringList>

#include <memory>

namespace qv::test {

// The controller as the application delegate sees it, in memory. Every call the delegate makes is
// written by name into the journal (shared with other fakes, so tests see the order across them);
// the published wishes are plain published values the test sets.
class FakeAppController : public MacAppControlling {
public:
    FakeAppController(std::unique_ptr<MacLoginItemControlling> loginItem,
                      std::shared_ptr<QStringList> journal)
        : m_loginItem(std::move(loginItem))
        , calls(std::move(journal)) {}

private:
    std::unique_ptr<MacLoginItemControlling> m_loginItem;

public:
    bool token = false;
    bool paused = false;
    double quitLimit = 2;
    bool firstLaunchTurnsOn = false;
    std::optional<ClosingWork> closingWork;
    std::shared_ptr<QStringList> calls;
    // The launch-time read of the identity: answered at once, unless the test holds it; a held
    // answer is given by calling `identityReady`.
    bool holdIdentity = false;
    std::function<void()> identityReady;

    Published<bool> showSetup{false};
    Published<bool> showStatus{false};
    Published<bool> setupIsDone{false};
    Observers<> changed;

    MacLoginItemControlling& loginItem() override { return *m_loginItem; }
    bool hasToken() override { return token; }
    bool pausedByPerson() const override { return paused; }
    double quitMessageLimit() const override { return quitLimit; }

    void prepareForLaunch(std::function<void()> ready) override {
        if (holdIdentity) {
            identityReady = std::move(ready);
            return;
        }
        ready();
    }
    bool turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) override {
        *calls << QStringLiteral("turnOnStartAtLoginIfFirstLaunch(%1,%2)")
                      .arg(isInstalled ? QStringLiteral("true") : QStringLiteral("false"),
                           isDebugBuild ? QStringLiteral("true") : QStringLiteral("false"));
        if (firstLaunchTurnsOn) {
            (void)m_loginItem->setOn(true);
        }
        return firstLaunchTurnsOn;
    }
    void launch() override { *calls << QStringLiteral("launch"); }
    void reopened() override { *calls << QStringLiteral("reopened"); }
    void setupClosed() override {
        *calls << QStringLiteral("setupClosed");
        showSetup.set(false);
    }
    void statusClosed() override {
        *calls << QStringLiteral("statusClosed");
        showStatus.set(false);
    }
    void refreshPower() override { *calls << QStringLiteral("refreshPower"); }
    std::optional<ClosingWork> quitMessageWork() override {
        *calls << QStringLiteral("quitMessageWork");
        return closingWork;
    }

    Subscription subscribeToChanges(std::function<void()> callback) override {
        return changed.subscribe(std::move(callback));
    }
    Subscription subscribeToShowSetup(std::function<void(bool)> callback) override {
        return showSetup.subscribe(std::move(callback));
    }
    Subscription subscribeToShowStatus(std::function<void(bool)> callback) override {
        return showStatus.subscribe(std::move(callback));
    }
    Subscription subscribeToSetupDone(std::function<void(bool)> callback) override {
        return setupIsDone.subscribe(std::move(callback));
    }
    bool setupDone() const override { return setupIsDone.value(); }
};

} // namespace qv::test
