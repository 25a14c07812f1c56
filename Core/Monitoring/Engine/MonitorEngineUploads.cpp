// The engine's exchanges with the monitoring service: uploads in batches, the state-event queue,
// status checks, the service's answers and errors, and the server pause.

#include "Core/Monitoring/Engine/MonitorEngine.h"

#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorDefaults.h"
#include "Core/Monitoring/Engine/MonitorEngineTime.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv {

using namespace std::chrono_literals;
using engine_time::addSeconds;
using engine_time::secondsFrom;

namespace {

// Urgent events still go out while uploads wait for m_uploadNotBefore, through sendPendingEvents
// with onlyUrgent.
bool isUrgent(MonitorStateEvent event) {
    return event == MonitorStateEvent::goingToSleep || event == MonitorStateEvent::shuttingDown ||
           event == MonitorStateEvent::appClosing;
}

// These events stay queued while the place is unsure, and queueing away removes them.
bool isHeldWhileUnsure(MonitorStateEvent event) {
    return event == MonitorStateEvent::wokeUp || event == MonitorStateEvent::backHome;
}

// The status made from an upload's answer: the batch limits, the name and the place name are not
// part of it.
MonitorDeviceStatus statusFrom(const MonitorReadingsResponse& answer) {
    // The flush path applies this without touching the batch limits.
    MonitorDeviceStatus status;
    status.monitorId = answer.monitorId;
    status.state = answer.state;
    status.wanted = answer.wanted;
    status.alerting = answer.alerting;
    status.reason = answer.reason;
    status.sendEverySeconds = answer.sendEverySeconds;
    status.relearnHomeNetwork = answer.relearnHomeNetwork;
    status.update = answer.update;
    status.checkNow = answer.checkNow;
    return status;
}

// --- Reading the service client's errors

// The client's error in a failure; absent for an error of another kind.
std::optional<MonitoringAPIError> apiErrorOf(const MonitoringFailure& failure) {
    if (const auto* error = apiError(failure)) {
        return *error;
    }
    return std::nullopt;
}

bool isOfflineError(const MonitoringAPIError& error) {
    return error.kind() == MonitoringAPIError::Kind::offline;
}

// The HTTP status of an answer outside 2xx; absent for the other cases.
std::optional<int> httpStatusOf(const MonitoringAPIError& error) {
    return error.kind() == MonitoringAPIError::Kind::http ? std::optional<int>(error.status()) : std::nullopt;
}

std::optional<std::int64_t> retryAfterOf(const MonitoringAPIError& error) {
    return error.kind() == MonitoringAPIError::Kind::http ? error.retryAfter() : std::nullopt;
}

double backoffSeconds(std::chrono::seconds wait) {
    return static_cast<double>(wait.count());
}

double clamp(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

} // namespace

// --- Requests

QCoro::Task<MonitorEngine::Outcome<MonitorReadingsResponse>>
MonitorEngine::requestReadings(std::vector<MonitorReading> batch, QString token) {
    // The power state is read when the request is made. Any failure is reduced to the client's
    // error, or absent for other errors.
    auto result = co_await m_api->sendReadings(std::move(batch), m_conditions->powerState(), token);
    if (result) {
        co_return std::move(*result);
    }
    co_return std::unexpected(RequestFailure{apiErrorOf(result.error())});
}

QCoro::Task<MonitorEngine::Outcome<MonitorDeviceStatus>> MonitorEngine::requestState(MonitorStateEvent event,
                                                                                     Date at, QString token) {
    auto result = co_await m_api->sendState(event, at, m_conditions->powerState(), token);
    if (result) {
        co_return std::move(*result);
    }
    co_return std::unexpected(RequestFailure{apiErrorOf(result.error())});
}

QCoro::Task<MonitorEngine::Outcome<MonitorDeviceStatus>> MonitorEngine::requestStatus(QString token) {
    auto result = co_await m_api->status(token);
    if (result) {
        co_return std::move(*result);
    }
    co_return std::unexpected(RequestFailure{apiErrorOf(result.error())});
}

// --- Event queue

void MonitorEngine::queue(MonitorStateEvent event, Date at) {
    // Each event kind is kept at most once, with the latest time. For example, wokeUp at 9:00
    // followed by away at 9:05 leaves only away. m_serverToldAway follows whether the last queued
    // event was away.
    std::erase_if(m_pendingEvents, [event](const auto& entry) { return entry.first == event; });
    if (event == MonitorStateEvent::away) {
        std::erase_if(m_pendingEvents, [](const auto& entry) { return isHeldWhileUnsure(entry.first); });
        m_serverToldAway = true;
    } else if (event == MonitorStateEvent::backHome) {
        std::erase_if(m_pendingEvents,
                      [](const auto& entry) { return entry.first == MonitorStateEvent::away; });
        m_serverToldAway = false;
    } else {
        m_serverToldAway = false;
    }
    m_pendingEvents.emplace_back(event, at);
}

// Matches the exact event and time, so an event queued again with a newer time while its request
// was out stays queued.
void MonitorEngine::removePending(MonitorStateEvent event, Date at) {
    const auto found = std::find(m_pendingEvents.begin(), m_pendingEvents.end(), std::pair(event, at));
    if (found != m_pendingEvents.end()) {
        m_pendingEvents.erase(found);
    }
}

// Sends events in queue order, each time taking the first one that is eligible. A 400 drops the
// event and goes on. Another client error is handled and ends the loop. A non-client error ends it
// too, with the event still queued. A success that pauses or stops the engine ends the loop.
QCoro::Task<> MonitorEngine::sendPendingEvents(QString token, bool onlyUrgent) {
    auto self = shared_from_this();
    while (!gone()) {
        const auto next =
            std::find_if(m_pendingEvents.begin(), m_pendingEvents.end(), [&](const auto& entry) {
                if (*m_isPlaceUnsure && isHeldWhileUnsure(entry.first)) {
                    return false;
                }
                return !onlyUrgent || isUrgent(entry.first);
            });
        if (next == m_pendingEvents.end()) {
            co_return;
        }
        const auto [event, queuedAt] = *next;
        // If the wall clock was stepped back, for example queued at 10:05 while now reads 10:02,
        // the event is sent as 10:02.
        const Date sentAt = std::min(queuedAt, now());
        const auto answer = co_await requestState(event, sentAt, token);
        if (gone()) {
            co_return;
        }
        if (answer) {
            // Removal uses the queued time, not the sent time, so the entry matches.
            removePending(event, queuedAt);
            m_schedule.lastHeardAt = now();
            apply(*answer, event);
            if (!isStillSending()) {
                co_return;
            }
            continue;
        }
        const auto& error = answer.error().apiError;
        if (!error) {
            co_return;
        }
        if (httpStatusOf(*error) == 400) {
            // Refused for good: the event is dropped and the next one goes.
            removePending(event, queuedAt);
            continue;
        }
        handle(*error);
        co_return;
    }
}

// --- Uploads

bool MonitorEngine::isUploadDue(Date now) const {
    // An absent m_uploadNotBefore makes this false, whatever is waiting.
    if (!m_uploadNotBefore || now < *m_uploadNotBefore) {
        return false;
    }
    return m_buffer->count() > 0 || m_isReconnecting || !m_pendingEvents.empty();
}

// Order of checks: token, then settled instants. While unsure, only events go out and readings
// stay. During a server pause nothing is sent. A leaving flush with at most 5 saved readings skips
// the upload wait and the reconnect. Otherwise a pending wait sends only urgent events, and a
// reconnect first asks the status through sayBack.
QCoro::Task<> MonitorEngine::flush(bool beforeLeaving) {
    if (gone()) {
        co_return;
    }
    auto self = shared_from_this();
    const auto token = readToken();
    // A missing or unreadable token sends nothing here. Stopping on a missing token is left to
    // checkStatus.
    if (!token.has_value() || !token->has_value()) {
        co_return;
    }
    const QString& key = **token;
    settleInstants(now());
    if (*m_isPlaceUnsure) {
        co_await sendPendingEvents(key, false);
        co_return;
    }
    if (m_phase->is(Phase::Kind::pausedByServer)) {
        co_return;
    }
    // For example, beforeLeaving with 3 saved readings goes straight to sending them.
    if (!(beforeLeaving && m_buffer->count() <= 5)) {
        if (m_uploadNotBefore && now() < *m_uploadNotBefore) {
            co_await sendPendingEvents(key, true);
            co_return;
        }
        if (m_isReconnecting) {
            const bool goOn = co_await sayBack(key);
            if (gone() || !goOn) {
                co_return;
            }
            if (m_uploadNotBefore && now() < *m_uploadNotBefore) {
                co_await sendPendingEvents(key, true);
                co_return;
            }
        }
    }
    setUploadNotBefore(std::nullopt);
    while (true) {
        // The smaller limit, bounded to 1..500. With the defaults of 500 and 240, batches hold
        // 240.
        const int limit = std::clamp(std::min(m_maxBatchSize, m_backlogBatchSize), 1, 500);
        auto batch = m_buffer->nextBatch(limit, now());
        if (batch.empty()) {
            co_await sendPendingEvents(key, false);
            co_return;
        }
        const auto answer = co_await requestReadings(batch, key);
        if (gone()) {
            co_return;
        }
        if (answer) {
            const Date heard = now();
            m_schedule.lastHeardAt = heard;
            m_failedTries = 0;
            setReconnecting(false);
            m_lastReportAt.set(heard);
            m_buffer->removeSent(batch, *answer);
            refreshSavedCount();
            apply(statusFrom(*answer), std::nullopt);
            if (!isStillSending()) {
                co_return;
            }
            // The service's wish counts only when finite and positive, and is clamped to 1..600 s.
            std::optional<double> wish;
            if (answer->retryAfterSeconds && std::isfinite(*answer->retryAfterSeconds) &&
                *answer->retryAfterSeconds > 0) {
                wish = clamp(*answer->retryAfterSeconds, 1, 600);
            }
            // The batch made progress and readings remain, so the next batch waits for the wish or
            // 5 s, with only urgent events sent meanwhile. For example, 700 readings at 240 per
            // batch leaves 460 after the first.
            if (answer->accepted + answer->duplicates > 0 && m_buffer->count() > 0) {
                setUploadNotBefore(addSeconds(now(), wish.value_or(5)));
                co_await sendPendingEvents(key, true);
                co_return;
            }
            // All readings were sent, or none was taken: the engine waits only when the service
            // asked.
            setUploadNotBefore(wish ? std::optional(addSeconds(now(), *wish)) : std::nullopt);
            co_await sendPendingEvents(key, false);
            co_return;
        }
        const auto& error = answer.error().apiError;
        if (!error) {
            co_return;
        }
        if (httpStatusOf(*error) == 400) {
            // The batch is invalid for good: dropped, and the next one goes at once.
            m_buffer->removeSent(batch, MonitorReadingsResponse{});
            refreshSavedCount();
            continue;
        }
        handle(*error);
        if (error->meansPausedByServer() && isStillSending()) {
            // The service's pause came after the person's pause or a sleep, which stands: the
            // events of that pause (app_closing, going to sleep) still go out.
            co_await sendPendingEvents(key, false);
        }
        co_return;
    }
}

// --- Status

void MonitorEngine::takeBatchLimits(const MonitorDeviceStatus& status) {
    // Absent or non-positive limits are ignored, and larger ones are capped at 500. For example,
    // 2000 becomes 500.
    if (status.maxBatchSize && *status.maxBatchSize > 0) {
        m_maxBatchSize = static_cast<int>(std::min<std::int64_t>(*status.maxBatchSize, 500));
    }
    if (status.backlogBatchSize && *status.backlogBatchSize > 0) {
        m_backlogBatchSize = static_cast<int>(std::min<std::int64_t>(*status.backlogBatchSize, 500));
    }
}

// An unreadable token counts as a check attempt. An absent token stops the engine as removed. The
// check time is stamped before the request, so a failed request still counts as a check.
QCoro::Task<> MonitorEngine::checkStatus() {
    if (gone()) {
        co_return;
    }
    auto self = shared_from_this();
    const auto token = readToken();
    if (!token.has_value()) {
        // The store cannot be read now: counts as an attempt, never as removal.
        m_schedule.lastStatusCheckAt = now();
        co_return;
    }
    if (!token->has_value()) {
        stop(StopReason::removed);
        co_return;
    }
    m_schedule.lastStatusCheckAt = now();
    const auto answer = co_await requestStatus(**token);
    if (gone()) {
        co_return;
    }
    if (answer) {
        m_schedule.lastHeardAt = now();
        takeBatchLimits(*answer);
        apply(*answer, std::nullopt);
        if (m_isReconnecting && isStillSending()) {
            reconnected();
        }
        co_return;
    }
    if (const auto& error = answer.error().apiError) {
        handle(*error);
    }
}

// Used by flush while reconnecting; the caller passes the token. True means uploads may go on, and
// a successful answer also ends the reconnect.
QCoro::Task<bool> MonitorEngine::sayBack(QString token) {
    auto self = shared_from_this();
    m_schedule.lastStatusCheckAt = now();
    const auto answer = co_await requestStatus(token);
    if (gone()) {
        co_return false;
    }
    if (answer) {
        m_schedule.lastHeardAt = now();
        takeBatchLimits(*answer);
        apply(*answer, std::nullopt);
        if (isStillSending() && m_isReconnecting) {
            reconnected();
            co_return true;
        }
        co_return isStillSending();
    }
    if (const auto& error = answer.error().apiError) {
        handle(*error);
    }
    co_return false;
}

// Only a server pause or a stop ends sending. A person's pause or a sleep does not, so their
// events still go out.
bool MonitorEngine::isStillSending() const {
    return !m_phase->is(Phase::Kind::pausedByServer) && !m_phase->is(Phase::Kind::stopped);
}

// --- Answers

void MonitorEngine::apply(const MonitorDeviceStatus& status, std::optional<MonitorStateEvent>) {
    // A device that is not wanted, or is revoked, stops as removed before anything else applies.
    // Absent place names and updates never clear the shown ones. A relearn request is recorded
    // only while away.
    if (!status.wanted || status.state == MonitorState::revoked) {
        stop(StopReason::removed);
        return;
    }
    m_waitingForConfirmation.set(status.state == MonitorState::pending ||
                                 status.reason == QStringLiteral("pending_confirmation"));
    if (status.relearnHomeNetwork == true && *m_isAway) {
        m_relearnRequested = true;
    }
    if (status.placeName) {
        m_placeName.set(status.placeName);
    }
    if (status.update && status.update != *m_update) {
        m_update.set(status.update);
    }
    if (status.checkNow == true) {
        takeUpExtraCheck();
    }
}

// Only while running, and at most once per 120 s. For example, with the last extra check at
// 10:00:00, a request at 10:01:30 is ignored.
void MonitorEngine::takeUpExtraCheck() {
    if (!m_phase->is(Phase::Kind::running)) {
        return;
    }
    const Date now = this->now();
    settleInstants(now);
    if (m_lastExtraCheckAt && secondsFrom(*m_lastExtraCheckAt, now) < 120) {
        return;
    }
    m_lastExtraCheckAt = now;
    m_schedule.extraReadingAt = MonitorSchedule::extraReadingTime(m_schedule.lastReadingAt, now);
    // Granted by an answer outside the step (a flush after the network came back, a pause), the
    // reading must not wait for the loop's planned wake.
    wakeLoop();
}

// --- Errors

void MonitorEngine::handle(const MonitoringAPIError& error) {
    // Offline errors, 429 and 5xx count as not reaching the service. A gone device stops, and a
    // server pause pauses. Non-HTTP errors and other HTTP statuses change nothing.
    if (isOfflineError(error)) {
        couldNotReach(error);
        return;
    }
    const auto status = httpStatusOf(error);
    if (!status) {
        return; // decoding, invalid address
    }
    if (error.meansMonitorGone()) {
        stop(StopReason::removed);
    } else if (error.meansPausedByServer()) {
        pauseByServer(retryAfterOf(error));
    } else if (*status == 429 || (*status >= 500 && *status <= 599)) {
        couldNotReach(error);
    }
}

// The step index is min(tries, 3) - 1, so failureBackoff needs three entries and its third
// repeats. A 429 uses Retry-After clamped to 1..600 s, or the step, and leaves the reconnect state
// alone. Other failures add 0–30 s of spread and set reconnecting, so the next flush asks for the
// status first.
void MonitorEngine::couldNotReach(const MonitoringAPIError& error) {
    ++m_failedTries;
    const auto& ladder = MonitorDefaults::failureBackoff;
    const double base = backoffSeconds(ladder[static_cast<std::size_t>(std::min(m_failedTries, 3) - 1)]);
    if (httpStatusOf(error) == 429) {
        const auto retryAfter = retryAfterOf(error);
        const double wait =
            retryAfter && *retryAfter > 0 ? clamp(static_cast<double>(*retryAfter), 1, 600) : base;
        setUploadNotBefore(addSeconds(now(), wait));
        return;
    }
    const double wait = base + m_random(0, 30);
    setUploadNotBefore(addSeconds(now(), wait));
    setReconnecting(true);
}

// With readings saved, uploads resume after a delay drawn from 0–120 s. The clamp bounds whatever
// the injected source returns.
void MonitorEngine::reconnected() {
    setReconnecting(false);
    m_failedTries = 0;
    if (m_buffer->count() == 0) {
        setUploadNotBefore(std::nullopt);
        return;
    }
    const double spread = clamp(m_random(0, 120), 0, 120);
    setUploadNotBefore(addSeconds(now(), spread));
}

// --- Server pause

void MonitorEngine::pauseByServer(std::optional<std::int64_t> retryAfter) {
    // Retry-After is clamped to 60..86400 s, with 1800 s when absent, and then 0–300 s of spread
    // is added. For example, Retry-After 30 gives a pause of 60 s plus up to 300 s.
    if (!m_phase->is(Phase::Kind::running) && !m_phase->is(Phase::Kind::pausedByServer)) {
        return;
    }
    cancelLoop();
    const double interval = retryAfter ? clamp(static_cast<double>(*retryAfter), 60, 86400) : 1800;
    // Kept for retries that fail without giving a new Retry-After.
    m_lastPausedRetryInterval = interval;
    setUploadNotBefore(std::nullopt);
    const Date until = addSeconds(now(), interval + m_random(0, 300));
    m_phase.set(Phase::pausedByServer(until));
    schedulePauseRetry(until);
}

// Any earlier retry task is cancelled first. The new task holds the engine weakly and ends once
// the phase is no longer this exact pause, so a newer pause with another end replaces it. It
// sleeps at least 1 s.
void MonitorEngine::schedulePauseRetry(Date at) {
    if (m_pauseRetry) {
        m_pauseRetry->cancel.cancel();
        m_pauseRetry.reset();
    }
    if (!m_runsOwnLoop || m_retired) {
        return;
    }
    CancellationToken cancel;
    m_pauseRetry = OwnTask{cancel};
    startTask([weak = weak_from_this(), cancel, at]() -> QCoro::Task<> {
        // Asks when the pause ends; woken before its end by the wall clock (stepped back a little),
        // it sleeps again until then.
        while (true) {
            std::shared_ptr<MonitorScheduler> scheduler;
            std::chrono::nanoseconds wait{};
            {
                auto self = weak.lock();
                if (cancel.isCancelled() || !self || self->gone() ||
                    self->m_phase.value() != Phase::pausedByServer(at)) {
                    co_return;
                }
                wait = std::max<std::chrono::nanoseconds>(self->pauseEnd(self->now()) - self->now(), 1s);
                scheduler = self->m_scheduler;
            }
            co_await scheduler->sleep(wait, cancel);
            auto self = weak.lock();
            if (cancel.isCancelled() || !self) {
                co_return;
            }
            if (self->now() >= self->pauseEnd(self->now())) {
                co_await self->retryAfterServerPause(false);
                co_return;
            }
        }
    });
}

// m_isRetryingPause keeps two retries from overlapping. Without `now`, the retry runs only after
// the pause end. An absent token stops the engine. An unreadable token pauses again for the same
// interval.
QCoro::Task<bool> MonitorEngine::retryAfterServerPause(bool now) {
    if (gone() || !m_phase->is(Phase::Kind::pausedByServer) || m_isRetryingPause) {
        co_return false;
    }
    if (!now && this->now() < pauseEnd(this->now())) {
        co_return false;
    }
    auto self = shared_from_this();
    const auto token = readToken();
    if (token.has_value() && !token->has_value()) {
        stop(StopReason::removed);
        co_return false;
    }
    if (!token.has_value()) {
        // The store cannot be read now: a failed try, paused again for the same interval.
        pauseByServer(static_cast<std::int64_t>(m_lastPausedRetryInterval));
        co_return false;
    }
    m_isRetryingPause = true;
    const auto answer = co_await requestStatus(**token);
    if (gone()) {
        co_return false;
    }
    // Read after the await, because a person's pause, a sleep or a stop may have come meanwhile
    // and must stand.
    const bool stillPaused = m_phase->is(Phase::Kind::pausedByServer);
    if (answer) {
        if (!stillPaused) {
            m_isRetryingPause = false;
            co_return false;
        }
        m_schedule.lastHeardAt = this->now();
        takeBatchLimits(*answer);
        apply(*answer, std::nullopt);
        if (!m_phase->is(Phase::Kind::pausedByServer)) {
            m_isRetryingPause = false;
            co_return false;
        }
        // The call may come from the person with `now` while the retry task still sleeps, so that
        // task is cancelled before running resumes.
        if (m_pauseRetry) {
            m_pauseRetry->cancel.cancel();
            m_pauseRetry.reset();
        }
        m_schedule.lastStatusCheckAt = this->now();
        reconnected();
        m_phase.set(Phase::running());
        runLoop();
        m_isRetryingPause = false;
        co_return true;
    }
    const auto& error = answer.error().apiError;
    if (error && error->meansMonitorGone()) {
        handle(*error);
    } else if (stillPaused) {
        // Paused again only while still paused by the server: a stop meanwhile stands.
        if (error && error->meansPausedByServer()) {
            pauseByServer(retryAfterOf(*error));
        } else {
            pauseByServer(static_cast<std::int64_t>(m_lastPausedRetryInterval));
        }
    }
    m_isRetryingPause = false;
    co_return false;
}

// --- Network back

QCoro::Task<> MonitorEngine::networkCameBack() {
    // Only while running. A reconnect clears the wait and flushes at once, and that flush asks the
    // status through sayBack. Otherwise a flush happens only when readings wait and no upload wait
    // is still ahead.
    if (gone() || !m_phase->is(Phase::Kind::running)) {
        co_return;
    }
    auto self = shared_from_this();
    settleInstants(now());
    if (m_isReconnecting) {
        setUploadNotBefore(std::nullopt);
        co_await flush(false);
        co_return;
    }
    if (m_buffer->count() > 0 && (!m_uploadNotBefore || now() >= *m_uploadNotBefore)) {
        co_await flush(false);
    }
}

} // namespace qv
