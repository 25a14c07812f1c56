#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <chrono>
#include <cmath>
#include <optional>

namespace qv::engine_time {

// Seconds as the engine counts them (fractions allowed), turned into the Date resolution.
inline std::chrono::milliseconds seconds(double value) {
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(value));
}

inline Date addSeconds(Date date, double value) {
    return date + seconds(value);
}

// Seconds from `earlier` to `later` (negative when `later` comes first).
inline double secondsFrom(Date earlier, Date later) {
    return std::chrono::duration<double>(later - earlier).count();
}

inline double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// A stored count of seconds since 1970 as a date; absent when the number is not finite or lies
// outside the years 0001 to 9999, so no stored value can overflow a conversion.
inline std::optional<Date> fromSecondsSince1970(double value) {
    if (!std::isfinite(value) || value < secondsSince1970(MonitorTime::earliest) ||
        value > secondsSince1970(MonitorTime::latest)) {
        return std::nullopt;
    }
    return Date(seconds(value));
}

// A stored date the engine can use: absent outside the years 0001 to 9999.
inline std::optional<Date> usable(std::optional<Date> stored) {
    if (stored && !MonitorTime::isWritable(*stored)) {
        return std::nullopt;
    }
    return stored;
}

// A stored instant compared with `now` that lies further ahead than `longest`, the longest wait it
// can hold, counts as `now`: the wall clock was stepped back after it was stored. Instants of
// things that happened hold no wait at all.
inline std::optional<Date> notBeyond(std::optional<Date> instant, Date now,
                                     std::chrono::milliseconds longest = std::chrono::milliseconds(0)) {
    if (instant && *instant > now + longest) {
        return now;
    }
    return instant;
}

} // namespace qv::engine_time
