#pragma once

#include "Core/Async/CancellationToken.h"
#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/Published.h"
#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Engine/MonitorEngineTypes.h"
#include "Core/Monitoring/Engine/MonitorSchedule.h"
#include "Core/Monitoring/Records/MonitoringModels.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

class MonitorConditions;
class MonitorDeviceAPI;
class MonitorHomeNetworkChecking;
class MonitorProbing;
class MonitorReadingBuffer;
class UserDefaults;

// The heart of monitoring for one paired device: takes a reading about once a minute, keeps it in
// the reading buffer, sends saved readings in batches and state events in order, follows the
// service's answers, sits out a pause the service orders, and holds readings back while it cannot
// tell whether the computer is at home.
//
// Main thread only. Owned by a shared_ptr (create it with `create`): its own loop and the retry
// task after a server pause hold it weakly and end once it is gone, and every asynchronous
// operation keeps it alive while suspended. Operations interleave only at their awaits; every
// current time comes from the injected clock, every random spread from the injected source and
// every wait from the injected scheduler.
class MonitorEngine : public std::enable_shared_from_this<MonitorEngine> {
public:
    using Phase = MonitorEnginePhase;
    using StopReason = MonitorEngineStopReason;
    using Notice = MonitorEngineNotice;

    struct Dependencies {
        // The device-side operations of the monitoring service.
        std::shared_ptr<MonitorDeviceAPI> api;
        // Takes one reading.
        std::shared_ptr<MonitorProbing> probe;
        // The main buffer of readings waiting to be sent.
        std::shared_ptr<MonitorReadingBuffer> buffer;
        std::shared_ptr<MonitorConditions> conditions;
        // The current time; every time the engine uses comes from it.
        std::function<Date()> clock;
        // The device token, read again before every request.
        MonitorTokenProvider tokenProvider;
        // Called when the service removed the device, after the engine has cleared its data.
        std::function<void()> onForget;
        // Where the engine keeps its few persistent values.
        std::shared_ptr<UserDefaults> defaults;
        // The home-network checker; without one, every step counts as at home.
        std::shared_ptr<MonitorHomeNetworkChecking> homeNetwork;
        // The buffer of readings held while the place is unsure.
        std::shared_ptr<MonitorReadingBuffer> heldBuffer;
        // Whether the engine runs its own loop and pause-retry task; when false the caller drives tick().
        bool runsOwnLoop = true;
        // A number drawn uniformly from the closed range [low, high].
        std::function<double(double low, double high)> random;
        // Every wait of the loop and of the pause retry goes through it.
        std::shared_ptr<MonitorScheduler> scheduler;
        // The kind of network the current path uses: "wifi", "cellular", "ethernet" or "unknown".
        std::function<QCoro::Task<QString>()> networkType;
    };

    // The engine in phase idle. Reads the buffers' counts and, when readings are held, the stored
    // time the place became unsure; starts nothing and queues nothing.
    static std::shared_ptr<MonitorEngine> create(Dependencies dependencies);
    ~MonitorEngine();
    MonitorEngine(const MonitorEngine&) = delete;
    MonitorEngine& operator=(const MonitorEngine&) = delete;

    // Keys of the persistent values.
    static QString pausedAtKey();
    static QString speedTimesKey();
    static QString unsureSinceKey();
    // Removes the three persistent values (for a new pairing or a removal that replaces the engine).
    static void forgetStoredValues(UserDefaults& defaults);

    // --- Published state. A subscriber receives the current value first, then every assignment.
    const Published<Phase>& phase() const { return m_phase; }
    const Published<std::optional<MonitorReading>>& lastReading() const { return m_lastReading; }
    const Published<std::optional<Date>>& lastReadingAt() const { return m_lastReadingAt; }
    const Published<std::optional<Date>>& lastReportAt() const { return m_lastReportAt; }
    const Published<bool>& isHot() const { return m_isHot; }
    const Published<bool>& waitingForConfirmation() const { return m_waitingForConfirmation; }
    const Published<int>& savedReadingCount() const { return m_savedReadingCount; }
    const Published<std::optional<Notice>>& notice() const { return m_notice; }
    const Published<bool>& isAway() const { return m_isAway; }
    const Published<bool>& isPlaceUnsure() const { return m_isPlaceUnsure; }
    const Published<int>& heldReadingCount() const { return m_heldReadingCount; }
    const Published<std::optional<QString>>& placeName() const { return m_placeName; }
    const Published<std::optional<MonitorUpdateInfo>>& update() const { return m_update; }

    // Called before every change of any published property.
    [[nodiscard]] Subscription subscribeToChanges(std::function<void()> callback);

    // Uploads must first hear the service again (contact was lost).
    bool isReconnecting() const { return m_isReconnecting; }

    // --- Operations (main thread). Asynchronous ones are awaited by their callers.

    // Starts or restarts monitoring. `afterRelaunch`: called as the program launches.
    void start(bool afterRelaunch);
    // The person pauses monitoring: tells the service and sends what it can.
    QCoro::Task<> pause();
    // Resumes a paused engine; `wokeAt` is when the computer woke, when it did.
    void resume(std::optional<Date> wokeAt);
    // Before sleep or power-off (`goingToSleep` or `shuttingDown`): pauses, queues the event, and sends
    // the saved readings first when there are at most `limit`, else only the pending events.
    QCoro::Task<> prepareForSleep(MonitorStateEvent event, int limit);
    // One step: place, status check, reading, upload.
    QCoro::Task<> tick();
    // The network is usable again.
    QCoro::Task<> networkCameBack();
    // Asks the service again after its pause (at once when `now`); true when monitoring runs again.
    QCoro::Task<bool> retryAfterServerPause(bool now);
    // The person says the computer is at home: adopts the current router. False without a router.
    QCoro::Task<bool> relearnHomeNetwork();

    // Ends this engine for good when its owner drops it: its tasks end, and neither they nor any
    // operation still under way touches the buffers, the token, the defaults or the home router
    // again. Idempotent.
    void retire();
    bool isRetired() const { return m_retired; }

    // --- Inspection of the internal state, for the controller's and the engine's tests.
    const MonitorSchedule& schedule() const { return m_schedule; }
    const std::vector<std::pair<MonitorStateEvent, Date>>& pendingEvents() const { return m_pendingEvents; }
    std::optional<Date> uploadNotBefore() const { return m_uploadNotBefore; }
    int failedTries() const { return m_failedTries; }
    int maxBatchSize() const { return m_maxBatchSize; }
    int backlogBatchSize() const { return m_backlogBatchSize; }
    std::optional<Date> unsureSince() const { return m_unsureSince; }
    bool serverToldAway() const { return m_serverToldAway; }
    bool relearnRequested() const { return m_relearnRequested; }
    bool isRunningOwnLoop() const { return m_loop.has_value(); }
    bool hasPauseRetryTask() const { return m_pauseRetry.has_value(); }

private:
    friend struct MonitorEngineTestAccess;

    explicit MonitorEngine(Dependencies dependencies);

    // How one request to the service ended when it failed: with the service client's error, or
    // with an error of another kind (absent).
    struct RequestFailure {
        std::optional<MonitoringAPIError> apiError;
    };
    template <typename T>
    using Outcome = std::expected<T, RequestFailure>;

    // A started task of the engine: its cancel, and for the loop the cancel of its current sleep,
    // which wakes it early to look at the schedule again.
    struct OwnTask {
        CancellationToken cancel;
        CancellationToken nap;
    };

    // --- Lifecycle and step (MonitorEngine.cpp)
    void runLoop();
    void cancelLoop();
    // A plan made outside the loop's step (an extra reading, an upload's wait) wakes the sleeping
    // loop, which looks at the schedule again and sleeps until its new next wake.
    void wakeLoop();
    // Every stored instant compared with now that lies further ahead than the longest wait it can
    // hold counts as now (the wall clock was stepped back); written back.
    void settleInstants(Date now);
    // The end of the server's pause, counted as now when it lies further ahead than the pause's
    // own interval and spread allow.
    Date pauseEnd(Date now) const;
    void setReconnecting(bool value);
    void stop(StopReason reason);
    bool speedAllowed(Date now, bool onWifi) const;
    void recordSpeedReading(Date at);
    // The stored speed-test times: numbers that are no usable date are left out, times after
    // `now` count as `now`.
    std::vector<Date> speedTimes(Date now) const;
    // A stored date; absent when it is missing or outside the years 0001 to 9999.
    std::optional<Date> storedDate(const QString& key) const;
    MonitorTokenLookup readToken() const;
    Date now() const { return m_clock(); }
    void setUploadNotBefore(std::optional<Date> date);
    void setUnsureSince(std::optional<Date> date);
    void refreshSavedCount();
    void refreshHeldCount();
    // After an await: the engine was retired meanwhile and must not go on.
    bool gone() const { return m_retired; }

    // --- Uploads, events and answers (MonitorEngineUploads.cpp)
    void queue(MonitorStateEvent event, Date at);
    void removePending(MonitorStateEvent event, Date at);
    QCoro::Task<> sendPendingEvents(QString token, bool onlyUrgent);
    bool isUploadDue(Date now) const;
    QCoro::Task<> flush(bool beforeLeaving);
    QCoro::Task<> checkStatus();
    QCoro::Task<bool> sayBack(QString token);
    void takeBatchLimits(const MonitorDeviceStatus& status);
    bool isStillSending() const;
    void apply(const MonitorDeviceStatus& status, std::optional<MonitorStateEvent> afterEvent);
    void takeUpExtraCheck();
    void handle(const MonitoringAPIError& error);
    void couldNotReach(const MonitoringAPIError& error);
    void reconnected();
    // Pauses for the service while running (or already paused by it); ignored in any other phase,
    // so a late answer never undoes the person's pause, a sleep or a removal.
    void pauseByServer(std::optional<std::int64_t> retryAfter);
    void schedulePauseRetry(Date at);
    QCoro::Task<Outcome<MonitorReadingsResponse>> requestReadings(std::vector<MonitorReading> batch,
                                                                  QString token);
    QCoro::Task<Outcome<MonitorDeviceStatus>> requestState(MonitorStateEvent event, Date at, QString token);
    QCoro::Task<Outcome<MonitorDeviceStatus>> requestStatus(QString token);

    // --- Place (MonitorEnginePlace.cpp)
    QCoro::Task<bool> arrivedHome();
    QCoro::Task<> leftHome(Date now);
    QCoro::Task<> holdWhileUnsure(Date now);

    void willChange() { m_changes.notify(); }

    // Dependencies, kept for the life of the engine.
    std::shared_ptr<MonitorDeviceAPI> m_api;
    std::shared_ptr<MonitorProbing> m_probe;
    std::shared_ptr<MonitorReadingBuffer> m_buffer;
    std::shared_ptr<MonitorConditions> m_conditions;
    std::function<Date()> m_clock;
    MonitorTokenProvider m_tokenProvider;
    std::function<void()> m_onForget;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<MonitorHomeNetworkChecking> m_homeNetwork;
    std::shared_ptr<MonitorReadingBuffer> m_held;
    bool m_runsOwnLoop = true;
    std::function<double(double, double)> m_random;
    std::shared_ptr<MonitorScheduler> m_scheduler;
    std::function<QCoro::Task<QString>()> m_networkType;

    Observers<> m_changes;

    // Published state.
    Published<Phase> m_phase;
    Published<std::optional<MonitorReading>> m_lastReading;
    Published<std::optional<Date>> m_lastReadingAt;
    Published<std::optional<Date>> m_lastReportAt;
    Published<bool> m_isHot;
    Published<bool> m_waitingForConfirmation;
    Published<int> m_savedReadingCount;
    Published<std::optional<Notice>> m_notice;
    Published<bool> m_isAway;
    Published<bool> m_isPlaceUnsure;
    Published<int> m_heldReadingCount;
    Published<std::optional<QString>> m_placeName;
    Published<std::optional<MonitorUpdateInfo>> m_update;

    // Internal state.
    MonitorSchedule m_schedule;
    bool m_isReconnecting = false;
    std::optional<Date> m_startedAt;
    std::optional<OwnTask> m_loop;
    bool m_isTicking = false;
    std::optional<Date> m_unsureSince;
    bool m_serverToldAway = false;
    bool m_relearnRequested = false;
    std::optional<Date> m_lastAwayStatusAt;
    std::vector<std::pair<MonitorStateEvent, Date>> m_pendingEvents;
    int m_maxBatchSize = 500;
    int m_backlogBatchSize = 240;
    std::optional<Date> m_uploadNotBefore;
    int m_failedTries = 0;
    std::optional<OwnTask> m_pauseRetry;
    double m_lastPausedRetryInterval = 1800;
    bool m_isRetryingPause = false;
    std::optional<Date> m_lastExtraCheckAt;
    bool m_retired = false;
};

} // namespace qv
