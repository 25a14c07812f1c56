#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <chrono>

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

inline Date fromSecondsSince1970(double value) {
    return Date(seconds(value));
}

} // namespace qv::engine_time
