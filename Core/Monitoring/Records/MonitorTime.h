#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <expected>
#include <optional>

namespace qv {

// A point in time across the system: UTC, millisecond resolution, independent of the local time
// zone. Clocks, schedules, readings and the reading files all use it.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

// The ISO 8601 internet date-time form of every time on the wire and in the reading files.
namespace MonitorTime {

// The dates the four-digit year of the form can hold: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59.999Z. Stored times outside it are no dates the system can use.
inline constexpr Date earliest{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
inline constexpr Date latest{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1} -
                             std::chrono::milliseconds(1)};

// Whether the date lies within [earliest, latest].
constexpr bool isWritable(Date date) {
    return date >= earliest && date <= latest;
}

// Why a time could not be written: it lies outside the years 0001 to 9999.
struct UnwritableTime {
    Date date;

    bool operator==(const UnwritableTime&) const = default;
};

// One form of ISO 8601 time: full date with dashes, "T", full time with colons, and a time zone
// ("Z" or a numeric offset with a colon). Pure and safe to use from any thread.
struct Formatter {
    bool fractionalSeconds = false;

    // Writes the date in UTC, ending in "Z": whole seconds (rounded down) for the plain form,
    // milliseconds for the fractional form. A date outside the years 0001 to 9999 is refused.
    std::expected<QString, UnwritableTime> string(Date date) const;

    // Reads text in exactly this form: the plain form takes no fraction, the fractional form needs
    // one (1 to 9 digits, kept to the millisecond). Any other text, such as a date alone, is absent.
    std::optional<Date> date(QStringView text) const;
};

// 2025-03-01T14:05:00Z: the form of every time the system writes.
inline constexpr Formatter plain{false};
// 2025-03-01T14:05:00.123Z: accepted when reading.
inline constexpr Formatter fractional{true};

// The date in the plain form, for example 2025-03-01T14:05:00Z; refused outside the years 0001
// to 9999.
std::expected<QString, UnwritableTime> string(Date from);

// The fractional form first, then the plain form; absent when the text is in neither.
std::optional<Date> parse(QStringView text);

} // namespace MonitorTime

} // namespace qv
