#pragma once

#include "Core/Async/CancellationToken.h"
#include "Core/Async/Published.h"
#include "Core/Async/ResumeOnce.h"
#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Engine/MonitorEngine.h"
#include "Core/Monitoring/Records/MonitorTime.h"
#include "Core/Monitoring/Records/PairingPollResponse.h"
#include "MacMonitor/Sources/Controller/MacMonitorDependencies.h"
#include "MacMonitor/Sources/Controller/MacSetupStep.h"
#include "MacMonitor/Sources/Display/MacMenuModel.h"
#include "MacMonitor/Sources/Services/MacSleepHold.h"
#include "MacMonitor/Sources/Services/MacSystemEvent.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

struct MacDisplayInputs;

// The application's controller. It owns the dependency bundle and at most one monitoring engine,
// connects the system's services, starts and stops the engine, runs the person's commands, reacts
// to sleep, wake, power-off and network changes, runs setup and pairing, and publishes what the
// menu and the windows show.
//
// Main thread only, for the life of the program. Asynchronous commands suspend on the main thread,
// so their steps interleave only at their awaits. Every callback it hands out (services, timers,
// engine subscriptions, tasks it starts) holds it weakly and does nothing once it is gone.
class MacMonitorController : public QObject {
    Q_OBJECT

public:
    // A longer command under way.
    enum class Activity {
        none,
        settingUp, // a finished pairing is being stored and the engine started
        removing,  // the request that removes this computer from the account is under way
    };

    // A long sleep to tell the person about.
    struct SleepNotice {
        Date from{};
        Date to{};
        bool operator==(const SleepNotice&) const = default;
    };

    // Work that sends the app-closing message; it holds nothing of the controller or its engine.
    using QuitWork = std::function<QCoro::Task<>()>;

    // User-defaults keys the controller owns.
    static QString pausedByPersonKey();
    static QString placeNameKey();
    static QString startAtLoginHandledKey();
    static QString keepAwakeAskedKey();
    static QString keepAwakeWhilePluggedInKey();

    // Reads the person's pause and the place name from the defaults; starts nothing.
    explicit MacMonitorController(MacMonitorDependencies deps, QObject* parent = nullptr);
    ~MacMonitorController() override;

    // --- Published state. A subscriber receives the current value first, then every assignment.
    const Published<Activity>& activity() const { return m_activity; }
    // The looked-up text of the last failure of a command or of the setup.
    const Published<std::optional<QString>>& message() const { return m_message; }
    const Published<bool>& pausedByPerson() const { return m_pausedByPerson; }
    const Published<bool>& waitingForNetwork() const { return m_waitingForNetwork; }
    const Published<bool>& loginItemOn() const { return m_loginItemOn; }
    const Published<bool>& loginItemNeedsApproval() const { return m_loginItemNeedsApproval; }
    const Published<std::optional<QString>>& placeName() const { return m_placeName; }
    const Published<bool>& removedNotice() const { return m_removedNotice; }
    const Published<bool>& showSetup() const { return m_showSetup; }
    const Published<bool>& showStatus() const { return m_showStatus; }
    const Published<bool>& onBattery() const { return m_onBattery; }
    const Published<std::optional<SleepNotice>>& sleepNotice() const { return m_sleepNotice; }
    const Published<MacSetupStep>& setupStep() const { return m_setupStep; }
    const Published<bool>& startAtLoginOnSetup() const { return m_startAtLoginOnSetup; }
    const Published<bool>& askKeepAwake() const { return m_askKeepAwake; }

    // Called after every assignment of a published value above, and (through the loop, once per
    // burst) after changes of the engine's published state.
    [[nodiscard]] Subscription subscribeToChanges(std::function<void()> callback);

    // The setup window's start-at-login toggle.
    void setStartAtLoginOnSetup(bool on) { m_startAtLoginOnSetup.set(on); }
    // The status window was closed (true is set by reopening).
    void setShowStatus(bool show) { m_showStatus.set(show); }

    // The engine of the paired computer; null before launch or after removal.
    const std::shared_ptr<MonitorEngine>& engine() const { return m_engine; }
    const MacMonitorDependencies& deps() const { return m_deps; }

    // --- What the person sees, worked out anew from the state above and the engine on every read.
    MacDisplayState displayState() const;
    MacMenuModel menuModel() const;
    QString statusWindowLine() const;

    // --- Launch, the person's commands.
    // Has the stored identity prepared and read for the launch, away from the main thread, and calls
    // `ready` on the main thread once it is known whether this computer is paired (at once when it is
    // known already). The launch decisions wait for it; the loop goes on running meanwhile.
    void prepareForLaunch(std::function<void()> ready);
    // Connects the services, creates and starts the engine (or opens setup) and schedules
    // housekeeping. Runs once; later calls do nothing.
    void launch();
    // At the first launch of an installed copy: turns start at login on. True when it did.
    bool turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild);
    // Reads whether the computer runs on battery.
    void refreshPower();
    // Reads the state of start at login.
    void refreshLoginItem();
    // The application was opened again: shows setup or the status window.
    void reopened();
    // The work that tells the service the application closes; absent when there is nothing to tell.
    std::optional<QuitWork> quitMessageWork();
    QCoro::Task<> pause();
    void resume();
    // The person says the computer is still at home: the engine learns the current router.
    QCoro::Task<> stillHome();
    // Removes this computer from the account.
    QCoro::Task<> stopAndRemove();
    void setLoginItem(bool on);
    // The person's answer to the keep-awake question.
    void answerKeepAwake(bool keepAwake);

    // --- System events.
    void handle(MacSystemEvent event);
    // The sleep hold's report of a coming sleep; `allow` lets it go ahead.
    void systemWillSleep(MacSleepHold::Allow allow);
    // The sleep hold's report of a coming power-off; `allow` lets it go ahead once the
    // shutting-down message is out or its time limit passed.
    void systemWillPowerOff(MacSleepHold::Allow allow);
    void networkChanged(bool online);
    // Every 60 seconds: undoes a power-off that did not happen, retries a pause the service ordered;
    // without a stored token, reads the stores again (which deletes a removed device's token that its
    // store could not delete before).
    QCoro::Task<> housekeeping();
    // Starts the before-sleep work once per sleep; absent when there is nothing to do.
    std::optional<TaskHandle> beginSleep();
    QCoro::Task<> didWake();
    QCoro::Task<> powerOff();
    // An engine exists, the person has not paused, and it runs or is paused (not by the service).
    bool engineIsMonitoring() const;
    // True when the network is (or came) back within `limitSeconds`, false when the limit passed.
    QCoro::Task<bool> waitForNetwork(double limitSeconds);
    void noteSleepStarted();
    void noteWoke();
    // The menu closed after showing the sleep notice.
    void sleepNoticeSeen();

    // --- Setup and pairing.
    void openSetup();
    QCoro::Task<> continueFromExplain();
    QCoro::Task<> getCode();
    // One poll of a pairing; true when polling stops.
    QCoro::Task<bool> pollOnce(QString pairingID, QString secret, Date expiresAt, int cycle);
    QCoro::Task<> finishPairing(QString token, PairingPollResponse::Tracker tracker);
    // True (and the step expired) when the clock is more than 30 seconds past `expiresAt`.
    bool codeRanOut(Date expiresAt);
    // The setup window closed.
    void setupClosed();

    // --- Inspection of the internal state.
    bool isLaunched() const { return m_launched; }
    bool isAsleep() const { return m_isAsleep; }
    bool isPoweringOff() const { return m_isPoweringOff; }
    std::optional<Date> poweringOffAt() const { return m_poweringOffAt; }
    std::optional<Date> sleptAt() const { return m_sleptAt; }
    bool hasSleepWork() const { return m_sleepWork.has_value(); }
    int wakeCycle() const { return m_wakeCycle; }
    int pairingCycle() const { return m_pairingCycle; }
    bool hasPairingTask() const { return m_pairingTask.has_value(); }
    std::size_t networkWaiterCount() const { return m_networkWaiters.size(); }
    bool runsHousekeeping() const { return m_housekeeping.has_value(); }

    // The looked-up message text for an error of the service client.
    static QString words(const MonitoringAPIError& error);

private:
    // A started task that can be cancelled.
    struct OwnTask {
        TaskHandle handle;
        CancellationToken cancel;
    };

    void makeEngine();
    // Starts the shutting-down work once per power-off; absent when there is nothing to send.
    std::optional<TaskHandle> beginPowerOff();
    void offerToAddAgain();
    void finishRemoval();
    // Empties both reading buffers and the engine's stored values (a removal or a new pairing).
    void forgetLocalMonitoringData();
    // Drops the engine: cancels its subscriptions and retires it.
    void dropEngine();
    void scheduleHousekeeping();
    // The poll loop of one pairing code.
    QCoro::Task<> pollLoop(QString pairingID, QString secret, Date expiresAt,
                           std::chrono::milliseconds interval, int cycle, CancellationToken cancel);

    MonitorTokenLookup token() const;
    bool hasToken() const;
    // The controller's and the engine's values that the display model reads.
    MacDisplayInputs displayInputs() const;
    void setPausedByPerson(bool paused);
    void setPlaceName(std::optional<QString> name);
    void notifyChanged() { m_changes.notify(); }
    void engineChanged();
    void log(const QString& line) const;
    void print(const QString& line) const;
    Date now() const;

    Observers<> m_changes;
    std::vector<Subscription> m_ownSubscriptions;

    // Published state.
    Published<Activity> m_activity{Activity::none};
    Published<std::optional<QString>> m_message{std::nullopt};
    Published<bool> m_pausedByPerson{false};
    Published<bool> m_waitingForNetwork{false};
    Published<bool> m_loginItemOn{false};
    Published<bool> m_loginItemNeedsApproval{false};
    Published<std::optional<QString>> m_placeName{std::nullopt};
    Published<bool> m_removedNotice{false};
    Published<bool> m_showSetup{false};
    Published<bool> m_showStatus{false};
    Published<bool> m_onBattery{false};
    Published<std::optional<SleepNotice>> m_sleepNotice{std::nullopt};
    Published<MacSetupStep> m_setupStep{MacSetupStep::explain()};
    Published<bool> m_startAtLoginOnSetup{true};
    Published<bool> m_askKeepAwake{false};

    // Internal state.
    std::optional<Date> m_sleptAt;
    std::shared_ptr<MonitorEngine> m_engine;
    bool m_isAsleep = false;
    bool m_isPoweringOff = false;
    std::optional<Date> m_poweringOffAt;
    MacMonitorDependencies m_deps;
    std::vector<Subscription> m_engineObservers;
    bool m_engineChangePosted = false;
    std::optional<TaskHandle> m_sleepWork;
    std::optional<TaskHandle> m_powerOffWork;
    int m_wakeCycle = 0;
    std::vector<ResumeOnce<bool>> m_networkWaiters;
    std::optional<OwnTask> m_housekeeping;
    bool m_launched = false;
    bool m_identityPrepared = false;
    // Waiting for the launch-time read of the identity, in the order they asked.
    std::vector<std::function<void()>> m_identityWaiters;
    std::optional<OwnTask> m_pairingTask;
    int m_pairingCycle = 0;
};

} // namespace qv
