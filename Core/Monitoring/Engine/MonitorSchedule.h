#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <chrono>
#include <optional>

namespace qv {

// The engine's timing record: when a reading is due and when its loop must wake next. The engine
// writes the fields; the functions are pure.
//
// Times of things that happened (the last reading, contact and status check) that lie after `now`
// because the wall clock was stepped back count as `now`, and settle() writes that back, so a
// stepped clock delays readings by one interval instead of stopping them until it catches up.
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

    // Due when an extra reading's time has come, when no reading was taken yet, or once 59 seconds
    // (299 while hot) have passed since the last one.
    bool isReadingDue(Date now) const;

    // The earliest of: the last reading plus the interval (now plus the interval without one); while
    // hot, the last contact attempt plus 120 seconds (now plus 120 without one); the next upload
    // when it lies after now; the extra reading's time. Never earlier than now plus one second.
    Date nextWake(Date after) const;

    // The later of lastHeardAt and lastStatusCheckAt (each counted as `now` when after it): the last
    // time the engine heard from or tried to reach the service. Hot-mode contact counts from here,
    // so a service that does not answer is not asked again every second.
    std::optional<Date> lastContactAttemptAt(Date now) const;

    // While hot: the service should be asked for the status, because there was no contact attempt
    // yet or the last one was at least 119 seconds ago.
    bool isHotContactDue(Date now) const;

    // Brings the last reading, contact and status-check times that lie after `now` back to `now`.
    // The engine calls it at the start of each step.
    void settle(Date now);

    // When an extra reading may be taken: `now`, unless the last reading falls in now's clock minute
    // or later; then one second into the next clock minute.
    static Date extraReadingTime(std::optional<Date> lastReadingAt, Date now);

    bool operator==(const MonitorSchedule&) const = default;
};

} // namespace qv
