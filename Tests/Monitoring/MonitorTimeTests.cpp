/*
 * Checks how MonitorTime reads and writes UTC timestamps. parse accepts whole-second and
 * fractional forms that end in Z or a ±hh:mm offset. It turns offsets into UTC, keeps at most
 * milliseconds of a fraction, and refuses every other shape and any field out of range. string
 * writes whole seconds in UTC whatever TZ says, and fractional writes milliseconds; both refuse
 * dates outside the years 0001 to 9999. TimeZone swaps the TZ variable around each check, so a
 * local-time dependency would show up as shifted text.
 */
#include "Core/Monitoring/Records/MonitorTime.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <limits>

using namespace qv;
using namespace std::chrono;

namespace {

Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return Date{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

// Sets TZ for the life of the object, restoring the previous value after.
class TimeZone {
public:
    // Remembers the previous TZ only when it is set, so the destructor can tell an unset variable
    // from one set to something; tzset makes the C library read the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) {
            m_previous = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts back or removes TZ, then calls tzset again so later tests run in the zone they started
    // with.
    ~TimeZone() {
        if (m_previous) {
            ::setenv("TZ", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set before.
    std::optional<std::string> m_previous;
};

} // namespace

TEST(MonitorTime, ParsesPlainFractionalAndOffsetForms) {
    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    // Offsets are subtracted to reach UTC: 09:35:00.100-04:30 plus 4:30 gives 14:05:00.100, and
    // 00:30+01:00 falls back to 23:30 on 28 February. Nine fractional digits truncate to 123 ms,
    // but ten are refused.
    const Case cases[] = {
        {"2025-03-01T14:05:00Z", utc(2025, 3, 1, 14, 5, 0)},
        {"2025-03-01T14:05:00.250Z", utc(2025, 3, 1, 14, 5, 0, 250)},
        {"2025-03-01T14:05:00.5Z", utc(2025, 3, 1, 14, 5, 0, 500)},
        {"2025-03-01T14:05:00.123456789Z", utc(2025, 3, 1, 14, 5, 0, 123)},
        {"2025-03-01T16:05:00+02:00", utc(2025, 3, 1, 14, 5, 0)},
        {"2025-03-01T09:35:00.100-04:30", utc(2025, 3, 1, 14, 5, 0, 100)},
        {"2025-03-01T00:30:00+01:00", utc(2025, 2, 28, 23, 30, 0)},
        {"2024-02-29T23:59:59Z", utc(2024, 2, 29, 23, 59, 59)},
        {"1969-12-31T23:59:59Z", utc(1969, 12, 31, 23, 59, 59)},
        {"2025-03-01", std::nullopt},
        {"2025-03-01T14:05:00", std::nullopt},
        {"2025-03-01T14:05Z", std::nullopt},
        {"2025-03-01T14:05:00+0200", std::nullopt},
        {"2025-03-01T14:05:00.Z", std::nullopt},
        {"2025-03-01T14:05:00.1234567890Z", std::nullopt},
        {"2025-03-01 14:05:00Z", std::nullopt},
        {"2025-03-01t14:05:00z", std::nullopt},
        {" 2025-03-01T14:05:00Z", std::nullopt},
        {"2025-03-01T14:05:00Z ", std::nullopt},
        {"2025-02-29T14:05:00Z", std::nullopt},
        {"2025-13-01T14:05:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T14:60:00Z", std::nullopt},
        {"2025-03-01T14:05:60Z", std::nullopt},
        {"+025-03-01T14:05:00Z", std::nullopt},
        {"2025-03-01T14:05:00+24:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The streamed text names the failing case.
        EXPECT_EQ(MonitorTime::parse(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
    // Each formatter on its own reads only its own form.
    EXPECT_FALSE(MonitorTime::plain.date(u"2025-03-01T14:05:00.250Z").has_value());
    EXPECT_FALSE(MonitorTime::fractional.date(u"2025-03-01T14:05:00Z").has_value());
}

TEST(MonitorTime, WritesWholeSecondsInUtcWhateverTheLocalZone) {
    // These zones have offsets that are not whole hours or are far from UTC, so any use of local
    // time would change the written text.
    for (const char* zone : {"UTC", "Asia/Kathmandu", "America/St_Johns", "Pacific/Kiritimati"}) {
        TimeZone local(zone);
        // The .999 is dropped, not rounded, so the text stays at :00 rather than :01.
        EXPECT_EQ(MonitorTime::string(utc(2025, 3, 1, 14, 5, 0, 999)).value(),
                  QStringLiteral("2025-03-01T14:05:00Z"))
            << zone;
        EXPECT_EQ(MonitorTime::string(utc(1999, 12, 31, 23, 59, 59, 1)).value(),
                  QStringLiteral("1999-12-31T23:59:59Z"))
            << zone;
        // Before 1970 the fraction is still dropped towards the earlier second.
        EXPECT_EQ(MonitorTime::string(utc(1969, 12, 31, 23, 59, 59, 500)).value(),
                  QStringLiteral("1969-12-31T23:59:59Z"))
            << zone;
        EXPECT_EQ(MonitorTime::parse(u"2025-03-01T16:05:00+02:00"), utc(2025, 3, 1, 14, 5, 0)) << zone;
    }
    // Milliseconds are padded to three digits, so 7 ms is written as .007.
    EXPECT_EQ(MonitorTime::fractional.string(utc(2025, 3, 1, 14, 5, 0, 7)).value(),
              QStringLiteral("2025-03-01T14:05:00.007Z"));

    // Now is cut to milliseconds so the fractional round trip is exact, while the whole-second
    // form comes back floored.
    const Date now = time_point_cast<milliseconds>(system_clock::now());
    EXPECT_EQ(MonitorTime::parse(MonitorTime::string(now).value()), floor<seconds>(now));
    EXPECT_EQ(MonitorTime::parse(MonitorTime::fractional.string(now).value()), now);
}

TEST(MonitorTime, RefusesToWriteADateOutsideTheYears0001To9999) {
    EXPECT_EQ(MonitorTime::string(MonitorTime::earliest).value(), QStringLiteral("0001-01-01T00:00:00Z"));
    EXPECT_EQ(MonitorTime::fractional.string(MonitorTime::latest).value(),
              QStringLiteral("9999-12-31T23:59:59.999Z"));
    // One millisecond past each bound, and the extreme millisecond counts, must all fail, with the
    // refused date carried in UnwritableTime.
    const Date outside[] = {MonitorTime::earliest - milliseconds(1), MonitorTime::latest + milliseconds(1),
                            Date(milliseconds(std::numeric_limits<std::int64_t>::min())),
                            Date(milliseconds(std::numeric_limits<std::int64_t>::max()))};
    for (const Date date : outside) {
        EXPECT_EQ(MonitorTime::string(date), std::unexpected(MonitorTime::UnwritableTime{date}));
        EXPECT_FALSE(MonitorTime::fractional.string(date).has_value());
    }
}
