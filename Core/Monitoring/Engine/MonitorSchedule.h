#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <chrono>
#include <optional>

namespace qv {

// The engine's timing record: when a reading is due and when its loop must wake next. The engine
// writes the fields; the functions are pure.
//
// Every state has a wake in the future: the loop never steps more often than this record's own
// pace. Times of things that happened (the last reading, contact, status check and hot turn) that
// lie after `now` because the wall clock was stepped back count as `now`, and so do plans (the next
// upload, the extra reading) that lie further ahead than the longest wait they can hold; settle()
// writes that back, so a stepped clock delays the engine by one interval instead of stopping it
// until the clock catches up.
struct MonitorSchedule {
    // Readings come this far apart, or hotInterval apart while the computer is hot.
    static constexpr std::chrono::seconds readingInterval{60};
    static constexpr std::chrono::seconds hotReadingInterval{300};
    // A reading is due once this much has passed since the last one (a second of slack for the loop).
    static constexpr std::chrono::seconds readingDueAfter{59};
    static constexpr std::chrono::seconds hotReadingDueAfter{299};
    // While hot, the service is contacted this long after the last attempt.
    static constexpr std::chrono::seconds hotContactInterval{120};
    static constexpr std::chrono::seconds hotContactDueAfter{119};
    // The loop never wakes sooner than this after a step.
    static constexpr std::chrono::seconds shortestWait{1};
    // The furthest ahead an upload may be planned: the longest wait the service may ask for.
    static constexpr std::chrono::seconds longestUploadWait{600};
    // The furthest ahead an extra reading may be planned: one second into the next clock minute.
    static constexpr std::chrono::seconds longestExtraReadingWait{61};

    // When the last reading was taken.
    std::optional<Date> lastReadingAt;
    // When the monitoring service last answered.
    std::optional<Date> lastHeardAt;
    // When the engine last asked the service for the device status.
    std::optional<Date> lastStatusCheckAt;
    // The conditions reported hot at the engine's last step.
    bool isHot = false;
    // The earliest time of the next upload of saved readings.
    std::optional<Date> nextUploadAt;
    // When an extra reading that the service asked for is to be taken.
    std::optional<Date> extraReadingAt;
    // Contact with the service was lost: uploads first hear it again, at the back-off's pace. That
    // attempt stands in for the hot-mode contact, which is then neither made nor waited for.
    bool isReconnecting = false;
    // When a hot step last let its contact pass because the place ended the step (away or unsure):
    // the 120-second hot pace counts from here too, so such steps keep that pace instead of
    // coming back every second.
    std::optional<Date> lastHotTurnAt;

    // Due when an extra reading's time has come, when no reading was taken yet, or once 59 seconds
    // (299 while hot) have passed since the last one.
    bool isReadingDue(Date now) const;

    // The earliest of: the last reading plus the interval (now plus the interval without one); while
    // hot and not reconnecting, the last contact attempt or hot turn plus 120 seconds (now plus 120
    // without one); the next upload when it lies after now; the extra reading's time. Never
    // earlier than now plus one second.
    Date nextWake(Date after) const;

    // The latest of lastHeardAt, lastStatusCheckAt and lastHotTurnAt (each counted as `now` when
    // after it): the last time the engine heard from or tried to reach the service, or let a hot
    // contact pass. Hot-mode contact counts from here, so a service that does not answer, or a
    // place that ends the step first, does not bring the loop back every second.
    std::optional<Date> lastContactAttemptAt(Date now) const;

    // While hot and not reconnecting: the service should be asked for the status, because there
    // was no contact attempt yet or the last one was at least 119 seconds ago.
    bool isHotContactDue(Date now) const;

    // Brings the times of things that happened and lie after `now` back to `now`, and plans that
    // lie further ahead than their longest wait to `now`. The engine calls it at the start of each
    // step and before it compares a plan with the clock.
    void settle(Date now);

    // When an extra reading may be taken: `now`, unless the last reading falls in now's clock minute
    // or later; then one second into the next clock minute.
    static Date extraReadingTime(std::optional<Date> lastReadingAt, Date now);

    bool operator==(const MonitorSchedule&) const = default;
};

} // namespace qv
