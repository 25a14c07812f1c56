/*
 * Drives monitoring for one device through a phase that `start`, `resume`, `pause`,
 * `prepareForSleep` and `stop` move between idle, running, paused, paused by server, low battery
 * and stopped. While the engine is running, `runLoop` keeps a coroutine that calls `tick` and then
 * sleeps until the schedule's next wake. Each tick reads conditions, judges home or away, checks
 * status hourly, takes readings and flushes them. Every observable field is built with a callback
 * to `willChange`. The pause date, speed-test times and the unsure-since date persist in
 * UserDefaults. The engine lives in a shared_ptr, its tasks lock a weak reference per step, and
 * `retire` ends all work for good.
 */
#include "Core/Monitoring/Engine/MonitorEngine.h"

#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorEngineTime.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkRule.h"
#include "Core/Monitoring/Engine/MonitorProbing.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "Platform/UserDefaults.h"

#include <algorithm>
#include <chrono>

namespace qv {

using namespace std::chrono_literals;
using engine_time::addSeconds;
using engine_time::notBeyond;
using engine_time::secondsFrom;
using engine_time::secondsSince1970;

namespace {
// Readings that make a start or resume count as reconnecting: more than five saved.
constexpr int reconnectingBacklog = 6;
// The longest a server pause may last beyond its interval: the random spread.
constexpr double pauseSpreadSeconds = 300;
} // namespace

// Keys of the values kept in UserDefaults across launches; `forgetStoredValues` removes all three.
QString MonitorEngine::pausedAtKey() {
    return QStringLiteral("quorvale.monitor.pausedAt");
}
QString MonitorEngine::speedTimesKey() {
    return QStringLiteral("quorvale.monitor.speedTimes");
}
QString MonitorEngine::unsureSinceKey() {
    return QStringLiteral("quorvale.monitor.unsureSince");
}

void MonitorEngine::forgetStoredValues(UserDefaults& defaults) {
    defaults.remove(pausedAtKey());
    defaults.remove(speedTimesKey());
    defaults.remove(unsureSinceKey());
}

// Always made into a shared_ptr, which the `shared_from_this` and `weak_from_this` calls in the
// tasks rely on.
std::shared_ptr<MonitorEngine> MonitorEngine::create(Dependencies dependencies) {
    return std::shared_ptr<MonitorEngine>(new MonitorEngine(std::move(dependencies)));
}

MonitorEngine::MonitorEngine(Dependencies d)
    : m_api(std::move(d.api))
    , m_probe(std::move(d.probe))
    , m_buffer(std::move(d.buffer))
    , m_conditions(std::move(d.conditions))
    , m_clock(std::move(d.clock))
    , m_tokenProvider(std::move(d.tokenProvider))
    , m_onForget(std::move(d.onForget))
    , m_defaults(std::move(d.defaults))
    , m_homeNetwork(std::move(d.homeNetwork))
    , m_held(std::move(d.heldBuffer))
    , m_runsOwnLoop(d.runsOwnLoop)
    , m_random(std::move(d.random))
    , m_scheduler(std::move(d.scheduler))
    , m_networkType(std::move(d.networkType))
    , m_phase(Phase::idle(), [this] { willChange(); })
    , m_lastReading(std::nullopt, [this] { willChange(); })
    , m_lastReadingAt(std::nullopt, [this] { willChange(); })
    , m_lastReportAt(std::nullopt, [this] { willChange(); })
    , m_isHot(false, [this] { willChange(); })
    , m_waitingForConfirmation(false, [this] { willChange(); })
    , m_savedReadingCount(0, [this] { willChange(); })
    , m_notice(std::nullopt, [this] { willChange(); })
    , m_isAway(false, [this] { willChange(); })
    , m_isPlaceUnsure(false, [this] { willChange(); })
    , m_heldReadingCount(0, [this] { willChange(); })
    , m_placeName(std::nullopt, [this] { willChange(); })
    , m_update(std::nullopt, [this] { willChange(); }) {
    // The counts start from what the buffers already hold from an earlier run.
    m_savedReadingCount.set(m_buffer->count());
    const int held = m_held->count();
    // Held readings left from an earlier run mean the place is still unsure. The start of that
    // state comes from storage if present, else from the first held reading's `takenAt`, else it
    // stays unset.
    if (held >= 1) {
        m_heldReadingCount.set(held);
        m_isPlaceUnsure.set(true);
        // Set without writing: the stored value stays as it is.
        if (auto stored = storedDate(unsureSinceKey())) {
            m_unsureSince = *stored;
        } else {
            const auto all = m_held->all();
            m_unsureSince =
                all.empty() ? std::nullopt : engine_time::usable(MonitorTime::parse(all.front().takenAt));
        }
    }
}

// Only the tokens are cancelled here; the tasks hold weak references and stop when locking fails
// or the token is cancelled.
MonitorEngine::~MonitorEngine() {
    // Wakes a sleeping loop or retry task, which then finds the engine gone.
    cancelLoop();
    if (m_pauseRetry) {
        m_pauseRetry->cancel.cancel();
    }
}

Subscription MonitorEngine::subscribeToChanges(std::function<void()> callback) {
    return m_changes.subscribe(std::move(callback));
}

// One-way: once retired, `start`, `pause`, `resume`, `prepareForSleep`, `stop`, `tick` and
// `runLoop` all return at once.
void MonitorEngine::retire() {
    if (m_retired) {
        return;
    }
    m_retired = true;
    cancelLoop();
    if (m_pauseRetry) {
        m_pauseRetry->cancel.cancel();
        m_pauseRetry.reset();
    }
}

// An absent outer value means the store could not be read; a present outer value holding nothing
// means there is no token.
MonitorTokenLookup MonitorEngine::readToken() const {
    return m_tokenProvider();
}

// The engine's own value and the schedule's `nextUploadAt` are always set together; only a set
// date wakes the loop early.
void MonitorEngine::setUploadNotBefore(std::optional<Date> date) {
    m_uploadNotBefore = date;
    m_schedule.nextUploadAt = date;
    if (date) {
        wakeLoop();
    }
}

void MonitorEngine::setReconnecting(bool value) {
    m_isReconnecting = value;
    m_schedule.isReconnecting = value;
}

std::optional<Date> MonitorEngine::storedDate(const QString& key) const {
    return engine_time::usable(m_defaults->date(key));
}

// Pulls instants that lie after `now` back to `now`. For the upload wait, the cap is `now` plus
// `MonitorSchedule::longestUploadWait`. The speed times are rewritten only when a stored one
// exceeds `now`.
void MonitorEngine::settleInstants(Date now) {
    const auto uploadAt = notBeyond(m_uploadNotBefore, now, MonitorSchedule::longestUploadWait);
    if (uploadAt != m_uploadNotBefore) {
        setUploadNotBefore(uploadAt);
    }
    m_schedule.settle(now);
    m_lastAwayStatusAt = notBeyond(m_lastAwayStatusAt, now);
    m_lastExtraCheckAt = notBeyond(m_lastExtraCheckAt, now);
    m_startedAt = notBeyond(m_startedAt, now);
    if (m_unsureSince && *m_unsureSince > now) {
        setUnsureSince(now);
    }
    // Speed-test times are written back too, so the six hours between tests count from now.
    if (const auto stored = m_defaults->numberList(speedTimesKey());
        stored &&
        std::ranges::any_of(*stored, [&](double seconds) { return seconds > secondsSince1970(now); })) {
        std::vector<double> settled;
        for (const Date time : speedTimes(now)) {
            settled.push_back(secondsSince1970(time));
        }
        m_defaults->setNumberList(speedTimesKey(), settled);
    }
}

// The phase's date, capped at `now` plus the last retry interval plus 300 s; example: an interval
// of 600 s allows at most 900 s. Without a date, the result is `now`.
Date MonitorEngine::pauseEnd(Date now) const {
    const auto longest = engine_time::seconds(m_lastPausedRetryInterval + pauseSpreadSeconds);
    return notBeyond(m_phase->date(), now, longest).value_or(now);
}

// Every change is written to storage; the constructor sets the field directly so the stored value
// is left untouched.
void MonitorEngine::setUnsureSince(std::optional<Date> date) {
    m_unsureSince = date;
    if (date) {
        m_defaults->setDate(unsureSinceKey(), *date);
    } else {
        m_defaults->remove(unsureSinceKey());
    }
}

void MonitorEngine::refreshSavedCount() {
    m_savedReadingCount.set(m_buffer->count());
}

void MonitorEngine::refreshHeldCount() {
    m_heldReadingCount.set(m_held->count());
}

// --- Lifecycle

void MonitorEngine::start(bool afterRelaunch) {
    // A start from running does nothing. A start from paused-by-server hands over to the pause
    // retry. Otherwise the engine goes to running, may queue wokeUp and starts the loop.
    if (m_retired) {
        return;
    }
    const auto token = readToken();
    // A store that cannot be read now is no missing token: monitoring starts and requests wait.
    if (token.has_value() && !token->has_value()) {
        m_phase.set(Phase::stopped(StopReason::removed));
        return;
    }
    if (m_phase->is(Phase::Kind::running)) {
        return;
    }
    if (m_phase->is(Phase::Kind::pausedByServer)) {
        startTask([weak = weak_from_this()]() -> QCoro::Task<> {
            if (auto self = weak.lock()) {
                co_await self->retryAfterServerPause(true);
            }
        });
        return;
    }
    if (m_buffer->count() >= reconnectingBacklog) {
        setReconnecting(true);
    }
    const Date now = this->now();
    // Set only once, so the 30-minute wait before a speed test counts from the first start, not
    // from each resume.
    if (!m_startedAt) {
        m_startedAt = now;
    }
    if (afterRelaunch) {
        m_notice.set(Notice::resumedAfterRelaunch());
    }
    // A stored pause date means the last run paused or slept. A relaunch keeps its own notice,
    // both cases queue wokeUp, and the date is cleared so it is used only once.
    if (const auto pausedAt = storedDate(pausedAtKey())) {
        if (!afterRelaunch) {
            m_notice.set(Notice::resumedAfterPause(*pausedAt, now));
        }
        m_defaults->remove(pausedAtKey());
        queue(MonitorStateEvent::wokeUp, now);
    } else if (afterRelaunch) {
        queue(MonitorStateEvent::wokeUp, now);
    }
    // Clearing the last status check makes the first step check status at once.
    m_schedule.lastStatusCheckAt.reset();
    m_phase.set(Phase::running());
    runLoop();
}

// Only a running engine pauses. The pause date is stored before `appClosing` is queued and
// flushed, so a relaunch sees it even if the flush never ends. `self` keeps the engine alive
// through the flush.
QCoro::Task<> MonitorEngine::pause() {
    if (m_retired || !m_phase->is(Phase::Kind::running)) {
        co_return;
    }
    auto self = shared_from_this();
    const Date now = this->now();
    cancelLoop();
    m_phase.set(Phase::paused(now));
    m_defaults->setDate(pausedAtKey(), now);
    queue(MonitorStateEvent::appClosing, now);
    co_await flush(true);
}

void MonitorEngine::resume(std::optional<Date> wokeAt) {
    if (m_retired || !m_phase->is(Phase::Kind::paused)) {
        return;
    }
    const Date since = *m_phase->date();
    const Date now = this->now();
    m_defaults->remove(pausedAtKey());
    m_notice.set(Notice::resumedAfterPause(since, now));
    // A wake time later than `now` is clamped to `now`.
    queue(MonitorStateEvent::wokeUp, wokeAt ? std::min(*wokeAt, now) : now);
    if (m_buffer->count() >= reconnectingBacklog) {
        setReconnecting(true);
    }
    m_schedule.lastStatusCheckAt.reset();
    m_phase.set(Phase::running());
    runLoop();
}

// Works from running or paused. Without a readable token, the event stays queued. With at most
// `limit` saved readings, everything is flushed; with more, only pending events are sent. Example:
// a limit of 10 with 12 saved readings sends only the events.
QCoro::Task<> MonitorEngine::prepareForSleep(MonitorStateEvent event, int limit) {
    if (m_retired) {
        co_return;
    }
    const bool running = m_phase->is(Phase::Kind::running);
    if (!running && !m_phase->is(Phase::Kind::paused)) {
        co_return;
    }
    auto self = shared_from_this();
    const Date now = this->now();
    cancelLoop();
    if (running) {
        m_phase.set(Phase::paused(now));
    }
    m_defaults->setDate(pausedAtKey(), now);
    queue(event, now);
    const auto token = readToken();
    if (!token.has_value() || !token->has_value()) {
        co_return;
    }
    if (m_buffer->count() <= limit) {
        co_await flush(true);
    } else {
        co_await sendPendingEvents(**token, false);
    }
}

// Cancels both the loop and its current nap; the task notices at its next check and ends.
void MonitorEngine::cancelLoop() {
    if (m_loop) {
        m_loop->cancel.cancel();
        m_loop->nap.cancel();
        m_loop.reset();
    }
}

void MonitorEngine::wakeLoop() {
    // While the loop steps, its nap is the sleep that already ended: cancelling it does nothing,
    // and the loop computes its next wake after the step anyway.
    if (m_loop) {
        m_loop->nap.cancel();
    }
}

// Does nothing for an engine that does not run its own loop. Any earlier loop is cancelled, so at
// most one runs at a time.
void MonitorEngine::runLoop() {
    if (!m_runsOwnLoop || m_retired) {
        return;
    }
    cancelLoop();
    CancellationToken cancel;
    m_loop = OwnTask{cancel};
    startTask([weak = weak_from_this(), cancel]() -> QCoro::Task<> {
        while (true) {
            {
                auto self = weak.lock();
                if (cancel.isCancelled() || !self) {
                    co_return;
                }
                co_await self->tick();
            }
            // Sleeps until the schedule's next wake, at least a second; a plan made meanwhile
            // outside the step ends the nap early, and the wake is computed again.
            while (true) {
                std::shared_ptr<MonitorScheduler> scheduler;
                std::chrono::nanoseconds wait{};
                CancellationToken nap;
                {
                    auto self = weak.lock();
                    if (cancel.isCancelled() || !self || self->gone() ||
                        !self->m_phase->is(Phase::Kind::running)) {
                        co_return;
                    }
                    const Date wake = self->m_schedule.nextWake(self->now());
                    // Example: a wake 200 ms away, or one already past, still sleeps one second.
                    wait = std::max<std::chrono::nanoseconds>(wake - self->now(), 1s);
                    scheduler = self->m_scheduler;
                    // Only the engine's current loop stores its nap token, so a replaced loop
                    // cannot overwrite the live loop's token.
                    if (self->m_loop && self->m_loop->cancel == cancel) {
                        self->m_loop->nap = nap;
                    }
                }
                // Only the weak reference is held while sleeping.
                const auto ended = cancel.onCancel([nap] { nap.cancel(); });
                // A true result goes on to the next step; otherwise the wake is computed again
                // without stepping.
                if (co_await scheduler->sleep(wait, nap)) {
                    break;
                }
            }
        }
    });
}

// --- The step

QCoro::Task<> MonitorEngine::tick() {
    // `m_isTicking` stops a second step from starting while one waits inside an await;
    // `TickingEnds` clears it on every return path.
    if (m_retired || !m_phase->is(Phase::Kind::running) || m_isTicking) {
        co_return;
    }
    auto self = shared_from_this();
    m_isTicking = true;
    struct TickingEnds {
        MonitorEngine* engine;
        ~TickingEnds() { engine->m_isTicking = false; }
    } ticking{this};
    const Date now = this->now();
    // Times that a stepped-back clock put after now count as now.
    settleInstants(now);

    m_isHot.set(m_conditions->isHot());
    m_schedule.isHot = *m_isHot;

    const auto pluggedIn = m_conditions->isPluggedIn();
    const auto level = m_conditions->batteryLevel();
    // Only a known unplugged state with a known level below 0.2 counts. Example: 0.19 triggers it,
    // while 0.2 or an unknown plug state does not. The engine then sends shuttingDown, flushes and
    // turns to low battery.
    if (pluggedIn.has_value() && !*pluggedIn && level.has_value() && *level >= 0.0f && *level < 0.2f) {
        queue(MonitorStateEvent::shuttingDown, now);
        co_await flush(true);
        if (gone()) {
            co_return;
        }
        // Only a still running engine turns to low battery: an answer that removed or paused the
        // device meanwhile keeps its phase.
        if (m_phase->is(Phase::Kind::running)) {
            m_phase.set(Phase::lowBattery());
            cancelLoop();
        }
        co_return;
    }

    if (m_homeNetwork) {
        // A relearn asked for while away reads the router once to remember it, then the regular
        // read below runs as well.
        if (m_relearnRequested && *m_isAway) {
            m_relearnRequested = false;
            const auto relearned = co_await m_homeNetwork->current();
            if (gone()) {
                co_return;
            }
            if (relearned) {
                m_homeNetwork->remember(*relearned);
            }
        }
        const auto current = co_await m_homeNetwork->current();
        // The phase may have changed while the router was read (sleep, pause, removal): a step
        // that is no longer running ends here.
        if (gone() || !m_phase->is(Phase::Kind::running)) {
            co_return;
        }
        const auto remembered = m_homeNetwork->remembered();
        MonitorHomeNetworkRule::Verdict verdict;
        // With a remembered network, the rule decides. With none remembered, a readable current
        // network is remembered and counts as home. With neither, the place is unsure.
        if (remembered) {
            verdict = MonitorHomeNetworkRule::verdict(*remembered, current);
        } else if (current) {
            m_homeNetwork->remember(*current);
            verdict = MonitorHomeNetworkRule::Verdict::home;
        } else {
            verdict = MonitorHomeNetworkRule::Verdict::unsure;
        }
        if (verdict != MonitorHomeNetworkRule::Verdict::home && m_schedule.isHotContactDue(now)) {
            // The place ends this step before its hot contact: that turn is taken, so a hot
            // engine away or unsure keeps the contact's pace instead of stepping every second.
            m_schedule.lastHotTurnAt = now;
        }
        if (verdict == MonitorHomeNetworkRule::Verdict::away) {
            co_await leftHome(now);
            co_return;
        }
        if (verdict == MonitorHomeNetworkRule::Verdict::unsure) {
            co_await holdWhileUnsure(now);
            co_return;
        }
        // Returns whether coming home changed anything; only then is a flush made.
        const bool changed = co_await arrivedHome();
        if (changed && !gone()) {
            co_await flush(false);
        }
        if (gone() || !m_phase->is(Phase::Kind::running)) {
            co_return;
        }
    }

    // Status is checked at the first step after a start or resume, then once 3600 s have passed
    // since the last check.
    if (!m_schedule.lastStatusCheckAt || secondsFrom(*m_schedule.lastStatusCheckAt, now) >= 3600) {
        co_await checkStatus();
        if (gone() || !m_phase->is(Phase::Kind::running)) {
            co_return;
        }
    }

    if (m_schedule.isReadingDue(now)) {
        // The reading's time is stamped before the awaits, so the schedule does not see it as due
        // again while probing.
        m_schedule.lastReadingAt = now;
        m_schedule.extraReadingAt.reset();
        const bool onWifi = (co_await m_networkType()) == QStringLiteral("wifi");
        if (gone()) {
            co_return;
        }
        const bool includeSpeed = speedAllowed(now, onWifi);
        const MonitorReading reading = co_await m_probe->takeReading(now, includeSpeed);
        if (gone()) {
            co_return;
        }
        if (reading.downloadMbps) {
            recordSpeedReading(now);
        }
        const auto& previous = *m_lastReading;
        // While reconnecting, a reading that reaches the internet right after one that did not
        // lifts the upload wait, so the backlog goes out at once.
        if (m_isReconnecting && reading.internetReachable && previous && !previous->internetReachable) {
            setUploadNotBefore(std::nullopt);
        }
        m_buffer->append({reading}, now);
        m_lastReading.set(reading);
        m_lastReadingAt.set(now);
        refreshSavedCount();
        // A flush is made only if the phase is still running after the probe.
        if (m_phase->is(Phase::Kind::running)) {
            co_await flush(false);
        }
        co_return;
    }

    if (isUploadDue(now)) {
        co_await flush(false);
        co_return;
    }

    // Hot-mode contact counts from the last attempt to reach the service, not only from the last
    // answer: an engine that cannot be answered would otherwise ask every second. While
    // reconnecting, the back-off's own attempts hear the service instead.
    if (m_schedule.isHotContactDue(now)) {
        co_await checkStatus();
    }
}

// --- Speed tests

std::vector<Date> MonitorEngine::speedTimes(Date now) const {
    // Stored times after `now` are counted as `now`.
    std::vector<Date> times;
    if (const auto stored = m_defaults->numberList(speedTimesKey())) {
        for (double seconds : *stored) {
            // A number that is no date (hand-edited) is as good as the distant past: left out.
            if (const auto time = engine_time::fromSecondsSince1970(seconds)) {
                times.push_back(*notBeyond(time, now));
            }
        }
    }
    return times;
}

// A speed test needs Wi-Fi, not hot, no low-power mode, known external power and, if known, a
// battery at half or more. It also needs 1800 s since the first start, at most two tests in the
// last 24 h and the latest at least 6 h ago. Example: tests 7 h and 20 h ago allow one; a third
// within the day blocks it.
bool MonitorEngine::speedAllowed(Date now, bool onWifi) const {
    const Date start = m_startedAt.value_or(now);
    if (!onWifi || *m_isHot || m_conditions->isLowPowerMode()) {
        return false;
    }
    if (m_conditions->isPluggedIn() != std::optional<bool>(true)) {
        return false;
    }
    if (const auto level = m_conditions->batteryLevel(); level && *level < 0.5f) {
        return false;
    }
    if (secondsFrom(start, now) < 1800) {
        return false;
    }
    std::optional<Date> latest;
    int recent = 0;
    for (const Date time : speedTimes(now)) {
        if (secondsFrom(time, now) < 86400) {
            ++recent;
            if (!latest || time > *latest) {
                latest = time;
            }
        }
    }
    if (recent > 2) {
        return false;
    }
    return !latest || secondsFrom(*latest, now) >= 21600;
}

// Only times within 24 h of this one are kept, including the new one.
void MonitorEngine::recordSpeedReading(Date at) {
    auto times = speedTimes(at);
    times.push_back(at);
    std::vector<double> kept;
    for (const Date time : times) {
        if (secondsFrom(time, at) < 86400) {
            kept.push_back(engine_time::secondsSince1970(time));
        }
    }
    m_defaults->setNumberList(speedTimesKey(), kept);
}

// --- Stop

void MonitorEngine::stop(StopReason reason) {
    // Clears every saved reading, queued event, held reading, stored value and schedule wait, and
    // forgets the home network. It does not retire the engine, so a later `start` can run again.
    if (m_retired) {
        return;
    }
    cancelLoop();
    if (m_pauseRetry) {
        m_pauseRetry->cancel.cancel();
        m_pauseRetry.reset();
    }
    m_defaults->remove(pausedAtKey());
    m_defaults->remove(speedTimesKey());
    m_buffer->removeAll();
    m_savedReadingCount.set(0);
    m_pendingEvents.clear();
    m_held->removeAll();
    m_heldReadingCount.set(0);
    setUnsureSince(std::nullopt);
    m_isPlaceUnsure.set(false);
    if (m_homeNetwork) {
        m_homeNetwork->forget();
    }
    setUploadNotBefore(std::nullopt);
    setReconnecting(false);
    m_failedTries = 0;
    m_update.set(std::nullopt);
    if (m_onForget) {
        m_onForget();
    }
    // Last, so that observers of the phase see the cleared data.
    m_phase.set(Phase::stopped(reason));
}

} // namespace qv
