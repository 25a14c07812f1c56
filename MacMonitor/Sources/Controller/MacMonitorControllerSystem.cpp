/*
 * Handles system sleep, wake and power-off for the controller's monitoring engine, and runs
 * housekeeping once a minute. Sleep and power-off each start one prepareForSleep task, kept in
 * m_sleepWork or m_powerOffWork so that repeated notices reuse it. Sleep holds wait for that task
 * no longer than a configured limit before letting the system go on. A wake clears the sleep work
 * and takes a new m_wakeCycle, so older wake tasks can tell they are stale. It then resumes a
 * paused engine, waiting first for the network when the computer is offline. networkChanged
 * releases the coroutines parked in waitForNetwork, and housekeeping undoes a power-off mark once
 * a minute has passed.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/PostedWork.h"
#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"
#include "MacMonitor/Sources/Controller/MacWait.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Services/MacAppService.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"
#include "MacMonitor/Sources/Services/MacNetworkWatching.h"
#include "MacMonitor/Sources/Services/MacSystemEventSource.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

#include <cmath>
#include <utility>

namespace qv {

namespace {

using Phase = MonitorEngine::Phase;
using Kind = MonitorEngine::Phase::Kind;

constexpr std::chrono::seconds housekeepingInterval{60};
// Housekeeping treats a power-off that has not happened within this time as cancelled.
constexpr std::chrono::seconds powerOffUndoAfter{60};
// Sleeps shorter than this leave no sleep notice.
constexpr std::chrono::seconds sleepNoticeAfter{60};

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// --- Housekeeping.

void MacMonitorController::scheduleHousekeeping() {
    const QPointer<MacMonitorController> self(this);
    const auto scheduler = m_deps.scheduler;
    const CancellationToken cancel;
    // The loop ends when its token is cancelled, when sleep gives a false result, or when the
    // controller is gone. Each pass starts housekeeping as a task of its own instead of awaiting
    // it inside the loop.
    auto handle = startTask([self, scheduler, cancel]() -> QCoro::Task<> {
        while (!cancel.isCancelled()) {
            if (!co_await scheduler->sleep(housekeepingInterval, cancel) || !self) {
                co_return;
            }
            startTask([self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->housekeeping();
                }
            });
        }
    });
    // Keeping the cancel token with the handle lets the loop be stopped by cancelling
    // m_housekeeping.
    m_housekeeping = OwnTask{std::move(handle), cancel};
}

// --- System events.

void MacMonitorController::handle(MacSystemEvent event) {
    // Events other than sleep, wake and power-off return before anything is logged.
    if (event != MacSystemEvent::willSleep && event != MacSystemEvent::didWake &&
        event != MacSystemEvent::willPowerOff) {
        return;
    }
    log(QStringLiteral("system event ") + rawValue(event) + QStringLiteral("; paired ") + yesNo(hasToken()) +
        QStringLiteral(", paused ") + yesNo(*m_pausedByPerson));
    const QPointer<MacMonitorController> self(this);
    switch (event) {
    case MacSystemEvent::willSleep:
        // The sleep start is noted first, so noteWoke can later measure how long the sleep lasted.
        // The work handle from beginSleep is not waited for here.
        noteSleepStarted();
        (void)beginSleep();
        break;
    case MacSystemEvent::didWake:
        // noteWoke runs before didWake, and power is read again before the engine may resume.
        noteWoke();
        refreshPower();
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->didWake();
            }
        });
        break;
    case MacSystemEvent::willPowerOff:
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->powerOff();
            }
        });
        break;
    default:
        break;
    }
}

void MacMonitorController::systemWillSleep(MacSleepHold::Allow allow) {
    const auto work = beginSleep();
    // Without work there is nothing to wait for, so the system is let go at once. Otherwise allow
    // runs once MacWait::atMost returns, whatever its result.
    if (!work) {
        allow();
        return;
    }
    const auto scheduler = m_deps.scheduler;
    const double limit = m_deps.limits.sleepMessage;
    startTask([scheduler, limit, work = *work, allow = std::move(allow)]() -> QCoro::Task<> {
        (void)co_await MacWait::atMost(*scheduler, limit, work);
        allow();
    });
}

void MacMonitorController::systemWillPowerOff(MacSleepHold::Allow allow) {
    const auto work = beginPowerOff();
    // Unlike sleep, work that has already finished also lets the system go at once.
    if (!work || work->isFinished()) {
        allow();
        return;
    }
    const auto scheduler = m_deps.scheduler;
    const double limit = m_deps.limits.powerOffMessage;
    startTask([scheduler, limit, work = *work, allow = std::move(allow)]() -> QCoro::Task<> {
        (void)co_await MacWait::atMost(*scheduler, limit, work);
        allow();
    });
}

std::optional<TaskHandle> MacMonitorController::beginSleep() {
    // Repeated sleep notices, from handle and from systemWillSleep, share one task. An existing
    // m_sleepWork is returned before any other check.
    if (m_sleepWork) {
        return m_sleepWork;
    }
    if (!m_engine || *m_pausedByPerson) {
        return std::nullopt;
    }
    const auto kind = m_engine->phase()->kind();
    // Only a running or paused engine that the person has not paused prepares for sleep.
    // m_isAsleep and the wake cycle change only in that case.
    if (kind != Kind::running && kind != Kind::paused) {
        return std::nullopt;
    }
    m_isAsleep = true;
    // Taking a new wake cycle makes any didWake still waiting for the network treat itself as
    // stale.
    ++m_wakeCycle;
    auto engine = m_engine;
    const int limit = m_deps.limits.readingsBeforeSleep;
    // The task captures the engine pointer itself, so a later change of m_engine does not redirect
    // it.
    m_sleepWork = startTask([engine, limit]() -> QCoro::Task<> {
        co_await engine->prepareForSleep(MonitorStateEvent::goingToSleep, limit);
    });
    return m_sleepWork;
}

QCoro::Task<> MacMonitorController::didWake() {
    const QPointer<MacMonitorController> guard(this);
    // The time passed to resume is the moment of waking, taken before any wait for the network.
    const Date wokeAt = now();
    m_sleepWork.reset();
    m_isAsleep = false;
    const int cycle = ++m_wakeCycle;
    if (!m_engine || *m_pausedByPerson || !m_engine->phase()->is(Kind::paused)) {
        co_return;
    }
    const auto engine = m_engine;
    if (m_deps.network->isOnline()) {
        m_waitingForNetwork.set(false);
    } else {
        m_waitingForNetwork.set(true);
        (void)co_await waitForNetwork(m_deps.limits.networkAfterWake);
        if (!guard) {
            co_return;
        }
        // A newer sleep or wake happened during the wait. The flag is cleared only if the computer
        // is asleep again, because a newer didWake sets the flag itself.
        if (m_wakeCycle != cycle) {
            if (m_isAsleep) {
                m_waitingForNetwork.set(false);
            }
            co_return;
        }
        m_waitingForNetwork.set(false);
    }
    // These are checked again after the wait, because the person may have paused, the engine may
    // have been replaced, or it may no longer be paused.
    if (!*m_pausedByPerson && m_engine == engine && engine->phase()->is(Kind::paused)) {
        engine->resume(wokeAt);
    }
}

std::optional<TaskHandle> MacMonitorController::beginPowerOff() {
    if (m_isPoweringOff) {
        // A second call returns the work stored by the first, which is empty if the engine was not
        // monitoring at that time.
        return m_powerOffWork;
    }
    m_isPoweringOff = true;
    // The power-off is marked even when nothing is monitoring, so housekeeping can expire the mark
    // after powerOffUndoAfter.
    m_poweringOffAt = now();
    if (!engineIsMonitoring()) {
        return std::nullopt;
    }
    auto engine = m_engine;
    const int limit = m_deps.limits.readingsBeforeSleep;
    m_powerOffWork = startTask([engine, limit]() -> QCoro::Task<> {
        co_await engine->prepareForSleep(MonitorStateEvent::shuttingDown, limit);
    });
    return m_powerOffWork;
}

QCoro::Task<> MacMonitorController::powerOff() {
    // When systemWillPowerOff already began the power-off, this event does nothing, and only that
    // first path waits.
    if (m_isPoweringOff) {
        co_return;
    }
    const auto work = beginPowerOff();
    if (!work) {
        co_return;
    }
    const auto scheduler = m_deps.scheduler;
    (void)co_await MacWait::atMost(*scheduler, m_deps.limits.powerOffMessage, *work);
}

bool MacMonitorController::engineIsMonitoring() const {
    if (!m_engine || *m_pausedByPerson) {
        return false;
    }
    const auto kind = m_engine->phase()->kind();
    return kind == Kind::running || kind == Kind::paused;
}

void MacMonitorController::networkChanged(bool online) {
    if (!online) {
        return;
    }
    // Each waiter resumes through the loop, after this handler has finished.
    for (const auto& waiter : std::exchange(m_networkWaiters, {})) {
        waiter.resume(true);
    }
    const auto engine = m_engine;
    // Only a running engine is nudged. When it is unsure of its place or away, it gets a full
    // tick. Otherwise it gets networkCameBack, but only if it has saved readings or is
    // reconnecting.
    if (!engine || !engine->phase()->is(Kind::running)) {
        return;
    }
    if (*engine->isPlaceUnsure() || *engine->isAway()) {
        startTask([engine]() -> QCoro::Task<> { co_await engine->tick(); });
    } else if (*engine->savedReadingCount() > 0 || engine->isReconnecting()) {
        startTask([engine]() -> QCoro::Task<> { co_await engine->networkCameBack(); });
    }
}

QCoro::Task<bool> MacMonitorController::waitForNetwork(double limitSeconds) {
    if (m_deps.network->isOnline()) {
        co_return true;
    }
    // The waiter gets true when networkChanged resumes it, and false when the timeout task does.
    // The timeout task has a fresh token that is never cancelled, so it still runs after an early
    // resume.
    const ResumeOnce<bool> waiter;
    m_networkWaiters.push_back(waiter);
    const auto scheduler = m_deps.scheduler;
    const auto wait = MacWait::duration(limitSeconds);
    startTask([scheduler, waiter, wait]() -> QCoro::Task<> {
        (void)co_await scheduler->sleep(wait, CancellationToken());
        waiter.resume(false);
    });
    co_return co_await waiter;
}

QCoro::Task<> MacMonitorController::housekeeping() {
    // Without a stored token no engine reads the stores: the read that deletes a removed device's
    // token once its keyring answers happens here.
    if (!m_deps.identity->hasToken()) {
        m_deps.identity->refresh();
    }
    if (!m_engine || *m_pausedByPerson) {
        co_return;
    }
    const Date current = now();
    // Example: power-off marked at t = 0 and housekeeping at t = 65 s. Since 65 s ≥ 60 s, the mark
    // is cleared, and a paused engine resumes unless the computer is asleep.
    if (m_isPoweringOff && m_poweringOffAt && current - *m_poweringOffAt >= powerOffUndoAfter) {
        m_isPoweringOff = false;
        m_poweringOffAt.reset();
        m_powerOffWork.reset();
        if (m_engine->phase()->is(Kind::paused) && !m_isAsleep) {
            m_engine->resume(std::nullopt);
        }
    }
    const auto engine = m_engine;
    // An engine paused by the server is retried on each housekeeping pass, and the result is
    // ignored.
    if (engine->phase()->is(Kind::pausedByServer)) {
        (void)co_await engine->retryAfterServerPause(false);
    }
}

void MacMonitorController::noteSleepStarted() {
    // Only the first willSleep since the last wake counts. Repeats keep the earlier time.
    if (!m_sleptAt) {
        m_sleptAt = now();
    }
}

void MacMonitorController::noteWoke() {
    if (m_sleptAt && hasToken() && !*m_pausedByPerson) {
        const Date wokeAt = now();
        // Example: slept at t = 0 and woke at t = 90 s, giving a notice from 0 to 90 s. Waking at
        // t = 45 s gives no notice. m_sleptAt is cleared either way.
        if (wokeAt - *m_sleptAt >= sleepNoticeAfter) {
            m_sleepNotice.set(SleepNotice{*m_sleptAt, wokeAt});
        }
    }
    m_sleptAt.reset();
}

void MacMonitorController::sleepNoticeSeen() {
    // The notice is set only when one is present, so an empty notice is not set again.
    if (m_sleepNotice->has_value()) {
        m_sleepNotice.set(std::nullopt);
    }
}

} // namespace qv
