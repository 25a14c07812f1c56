/*
 * Checks that each of the nine events gives its case name as its raw value and that the name reads
 * back as the same event, then that strings close to a name give no event at all.
 */
#include "MacMonitor/Sources/Services/MacSystemEvent.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(MacSystemEvent, RawValuesAreTheCaseNamesAndReadBackExactly) {
    const std::vector<std::pair<MacSystemEvent, QString>> cases{
        {MacSystemEvent::willSleep, QStringLiteral("willSleep")},
        {MacSystemEvent::didWake, QStringLiteral("didWake")},
        {MacSystemEvent::willPowerOff, QStringLiteral("willPowerOff")},
        {MacSystemEvent::screenLocked, QStringLiteral("screenLocked")},
        {MacSystemEvent::screenUnlocked, QStringLiteral("screenUnlocked")},
        {MacSystemEvent::sessionResigned, QStringLiteral("sessionResigned")},
        {MacSystemEvent::sessionBecameActive, QStringLiteral("sessionBecameActive")},
        {MacSystemEvent::screensSlept, QStringLiteral("screensSlept")},
        {MacSystemEvent::screensWoke, QStringLiteral("screensWoke")},
    };
    // Both directions are checked for each case, and a failed read-back prints the raw name, so a
    // name missing from either table shows up by name.
    for (const auto& [event, raw] : cases) {
        EXPECT_EQ(rawValue(event), raw);
        EXPECT_EQ(macSystemEventFromRawValue(raw), event) << raw.toStdString();
    }
    // Matching is exact: a capital first letter, a null string, a shorter word, a trailing space
    // and a dotted notification name each give no event.
    for (const auto& other : {QStringLiteral("WillSleep"), QString(), QStringLiteral("sleep"),
                              QStringLiteral("willSleep "), QStringLiteral("com.apple.screenIsLocked")}) {
        EXPECT_FALSE(macSystemEventFromRawValue(other)) << other.toStdString();
    }
}
