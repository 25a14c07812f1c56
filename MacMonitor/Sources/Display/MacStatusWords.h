#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"

#include <QString>

#include <functional>
#include <optional>

class QLocale;

namespace qv {

class MacDisplayState;

// The words for the state of monitoring: the status line under the menu's title and the line of
// the status window. Main thread only.
class MacStatusWords {
public:
    MacStatusWords() = delete;

    // Turns a point in time into the text shown to the person.
    using TimeFormatter = std::function<QString(Date)>;

    // The time of day in local time, in the short form of the person's language, without a date and
    // without seconds.
    // Made once, with the language in force at its first use.
    static const TimeFormatter& time();
    // A formatter of the same form made now.
    static TimeFormatter shortTime();
    // The same for `locale`.
    static TimeFormatter shortTime(const QLocale& locale);
    // The short time format of `locale` without seconds, in every language.
    static QString shortTimeFormat(const QLocale& locale);

    // The status line of `state`; times of readings are written with `timeFormatter`.
    static QString line(const MacDisplayState& state, const TimeFormatter& timeFormatter);

    // The status window's line about the place: the place name, or the default place text when
    // there is none.
    static QString statusWindowLine(const std::optional<QString>& placeName);
};

} // namespace qv
