/*
 * Implements the schedule's pure decisions on top of two clamps. happenedBy pulls past events that
 * lie after `now` back to `now`, and plannedWithin pulls plans that lie beyond their longest wait
 * back to `now`. isReadingDue, nextWake and lastContactAttemptAt read the stored event times only
 * through happenedBy, and settle writes the clamped values back into the record.
 */
#include "Core/Monitoring/Engine/MonitorSchedule.h"

#include <algorithm>

namespace qv {

namespace {

// A time of something that happened, counted as `now` when the clock has since been stepped back.
std::optional<Date> happenedBy(std::optional<Date> time, Date now) {
    // Example: a last reading stamped 12:05 and seen at a `now` of 12:00 counts as 12:00, so the
    // next reading waits one full interval from 12:00.
    if (time && *time > now) {
        return now;
    }
    return time;
}

// A plan that lies further ahead of `now` than it ever may, counted as `now`: the clock was stepped
// back after it was made.
std::optional<Date> plannedWithin(std::optional<Date> time, Date now, std::chrono::seconds longest) {
    // Example for uploads, whose longest wait is 600 s: a plan at now + 700 s becomes now, while
    // one at now + 500 s stays.
    if (time && *time > now + longest) {
        return now;
    }
    return time;
}

} // namespace

bool MonitorSchedule::isReadingDue(Date now) const {
    // An extra reading whose time has come is due whenever the last reading was taken.
    if (extraReadingAt && now >= *extraReadingAt) {
        return true;
    }
    const auto last = happenedBy(lastReadingAt, now);
    if (!last) {
        return true;
    }
    // Example: with the last reading at 12:00:00 and not hot, a reading is due from 12:00:59.
    return now - *last >= (isHot ? hotReadingDueAfter : readingDueAfter);
}

Date MonitorSchedule::nextWake(Date after) const {
    const Date now = after;
    const auto interval = isHot ? hotReadingInterval : readingInterval;
    // Example: with the last reading at 12:00:00, not hot and `after` at 12:00:30, the wake is
    // 12:01:00.
    Date wake = happenedBy(lastReadingAt, now).value_or(now) + interval;
    if (isHot && !isReconnecting) {
        wake = std::min(wake, lastContactAttemptAt(now).value_or(now) + hotContactInterval);
    }
    // An upload time that has already passed does not pull the wake forward.
    if (nextUploadAt && *nextUploadAt > now) {
        wake = std::min(wake, *nextUploadAt);
    }
    if (extraReadingAt) {
        wake = std::min(wake, *extraReadingAt);
    }
    // An overdue wake becomes now + 1 s, so the loop never runs again at once.
    return std::max(wake, now + shortestWait);
}

std::optional<Date> MonitorSchedule::lastContactAttemptAt(Date now) const {
    std::optional<Date> latest;
    for (const auto& time : {lastHeardAt, lastStatusCheckAt, lastHotTurnAt}) {
        if (const auto happened = happenedBy(time, now); happened && (!latest || *happened > *latest)) {
            latest = happened;
        }
    }
    return latest;
}

bool MonitorSchedule::isHotContactDue(Date now) const {
    if (!isHot || isReconnecting) {
        return false;
    }
    const auto contact = lastContactAttemptAt(now);
    return !contact || now - *contact >= hotContactDueAfter;
}

void MonitorSchedule::settle(Date now) {
    lastReadingAt = happenedBy(lastReadingAt, now);
    lastHeardAt = happenedBy(lastHeardAt, now);
    lastStatusCheckAt = happenedBy(lastStatusCheckAt, now);
    lastHotTurnAt = happenedBy(lastHotTurnAt, now);
    nextUploadAt = plannedWithin(nextUploadAt, now, longestUploadWait);
    extraReadingAt = plannedWithin(extraReadingAt, now, longestExtraReadingWait);
}

Date MonitorSchedule::extraReadingTime(std::optional<Date> lastReadingAt, Date now) {
    using std::chrono::floor;
    using std::chrono::minutes;
    const Date nowMinute = floor<minutes>(now);
    if (!lastReadingAt) {
        return now;
    }
    // Example: last reading 12:00:20 and now 12:00:40 share a minute, giving 12:01:01; last
    // reading 11:59:50 and now 12:00:10 give now.
    if (floor<minutes>(*lastReadingAt) >= nowMinute) {
        return nowMinute + std::chrono::seconds(61);
    }
    return now;
}

} // namespace qv
