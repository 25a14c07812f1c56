#include "Core/Monitoring/Records/MonitorTime.h"

#include <cstdio>

namespace qv::MonitorTime {

namespace {

using namespace std::chrono;

// The value of `count` ASCII digits at `position`, or -1 when any of them is not a digit.
int digits(QStringView text, qsizetype position, qsizetype count) {
    // A field running past the end gives -1, so a text too short for the layout is rejected and
    // never read out of range.
    if (position + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (qsizetype i = position; i < position + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return -1;
        }
        // At most four digits are read, so the value stays within 9999 and cannot overflow.
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool isAt(QStringView text, qsizetype position, char16_t expected) {
    return position < text.size() && text[position].unicode() == expected;
}

} // namespace

std::expected<QString, UnwritableTime> Formatter::string(Date date) const {
    if (!isWritable(date)) {
        return std::unexpected(UnwritableTime{date});
    }
    // floor rounds a time before the epoch down to the earlier second, so the remainder printed
    // below is never negative.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day calendar{day};
    const hh_mm_ss<std::chrono::seconds> time{seconds - day};
    // The buffer leaves room for a year printed wider than four digits or with a sign.
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(calendar.year()),
                      static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
    QString result = QString::fromLatin1(text, length);
    if (fractionalSeconds) {
        // The remainder's count is printed as three digits: 5 becomes ".005".
        const auto millis = (date - seconds).count();
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(millis));
        result += QString::fromLatin1(text);
    }
    result += u'Z';
    return result;
}

std::optional<Date> Formatter::date(QStringView text) const {
    // yyyy-MM-ddTHH:mm:ss
    const int yearValue = digits(text, 0, 4);
    const int monthValue = digits(text, 5, 2);
    const int dayValue = digits(text, 8, 2);
    const int hourValue = digits(text, 11, 2);
    const int minuteValue = digits(text, 14, 2);
    const int secondValue = digits(text, 17, 2);
    // Only ASCII digits count, so the year must be exactly four digits, with leading zeros for
    // small years.
    if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hourValue < 0 || minuteValue < 0 ||
        secondValue < 0 || !isAt(text, 4, u'-') || !isAt(text, 7, u'-') || !isAt(text, 10, u'T') ||
        !isAt(text, 13, u':') || !isAt(text, 16, u':')) {
        return std::nullopt;
    }
    const year_month_day calendar{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                                  day{static_cast<unsigned>(dayValue)}};
    // calendar.ok() rejects impossible days, such as day 30 of February or month 13; a second of
    // 60 is also refused.
    if (!calendar.ok() || hourValue > 23 || minuteValue > 59 || secondValue > 59) {
        return std::nullopt;
    }

    qsizetype position = 19;
    milliseconds fraction{0};
    // With fractionalSeconds set, the dot and at least one digit are required; without it, a dot
    // makes the text fail at the zone check below.
    if (fractionalSeconds) {
        if (!isAt(text, position, u'.')) {
            return std::nullopt;
        }
        ++position;
        int count = 0;
        int millis = 0;
        while (position < text.size() && text[position].unicode() >= u'0' &&
               text[position].unicode() <= u'9') {
            // Digits past the third are consumed but dropped, which truncates rather than rounds:
            // .1239 gives 123 ms.
            if (count < 3) {
                millis = millis * 10 + (text[position].unicode() - u'0');
            }
            ++count;
            ++position;
        }
        // More than nine fraction digits are refused.
        if (count == 0 || count > 9) {
            return std::nullopt;
        }
        // A short fraction is scaled up: .5 gives 500 ms and .05 gives 50 ms.
        for (int i = count; i < 3; ++i) {
            millis *= 10;
        }
        fraction = milliseconds{millis};
    }

    minutes offset{0};
    if (isAt(text, position, u'Z')) {
        ++position;
    } else if (isAt(text, position, u'+') || isAt(text, position, u'-')) {
        const bool behind = isAt(text, position, u'-');
        const int offsetHours = digits(text, position + 1, 2);
        const int offsetMinutes = digits(text, position + 4, 2);
        // The offset must be exactly ±HH:mm; +0530 without the colon fails.
        if (offsetHours < 0 || offsetMinutes < 0 || !isAt(text, position + 3, u':') || offsetHours > 23 ||
            offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = hours{offsetHours} + minutes{offsetMinutes};
        if (behind) {
            // A '-' offset means the local time is behind UTC: 10:00-02:00 becomes 12:00 UTC after
            // the subtraction below.
            offset = -offset;
        }
        position += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone, even a trailing space, rejects the whole text.
    if (position != text.size()) {
        return std::nullopt;
    }

    const sys_seconds local =
        sys_days{calendar} + hours{hourValue} + minutes{minuteValue} + seconds{secondValue};
    // Local time minus the offset gives UTC, so 10:00+02:00 becomes 08:00Z; the fraction is added
    // last.
    return Date{local - offset + fraction};
}

// Writes through `plain` and fails exactly when plain.string fails.
std::expected<QString, UnwritableTime> string(Date from) {
    return plain.string(from);
}

std::optional<Date> parse(QStringView text) {
    // Text that `fractional` rejects is passed on to `plain`, so either form reads.
    if (auto date = fractional.date(text)) {
        return date;
    }
    return plain.date(text);
}

} // namespace qv::MonitorTime
