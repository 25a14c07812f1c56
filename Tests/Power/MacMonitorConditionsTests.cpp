/*
 * Checks that MacMonitorConditions starts its power supply and low-power sources when it is
 * constructed, answers each query from its supply, low-power and thermal sources, and folds their
 * readings into one MonitorPowerState. The first test runs fakes through a table of cases. The
 * second wires the real UPower, power-profiles and sysfs sources to fake services on a private
 * bus, then follows a later change of the plugged-in state.
 */
#include "MacMonitor/Sources/Services/MacMonitorConditions.h"
#include "Platform/Linux/PowerProfilesLowPowerMode.h"
#include "Platform/Linux/SysfsThermalSensor.h"
#include "Platform/Linux/UPowerPowerSupply.h"
#include "Tests/Support/FakeLowPowerMode.h"
#include "Tests/Support/FakePowerSupply.h"
#include "Tests/Support/FakeThermalSensor.h"
#include "Tests/Support/FakeUPower.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;
using namespace qv::test;

TEST(MacMonitorConditions, AnswersFromItsSourcesAndBuildsThePowerState) {
    using Source = MonitorPowerState::Source;
    using Thermal = MonitorPowerState::Thermal;
    // Each case gives the three source readings and what the conditions should answer; hot is the
    // expected isHot result, which here is true for serious and critical and false for nominal.
    struct Case {
        const char* name;
        PowerSupplyReading power;
        bool lowPower;
        ThermalLevel level;
        bool hot;
        MonitorPowerState expected;
    };
    // Battery levels come in as fractions and leave as whole percents: 0.125 becomes 13 and 0.5
    // becomes 50. A level is dropped when there is no battery or when it is above 1.0, as the last
    // two cases show. The third field of each expected state repeats the low-power flag, and the
    // last field is empty throughout.
    const Case cases[] = {
        {"desktop",
         {true, std::nullopt, false},
         false,
         ThermalLevel::nominal,
         false,
         {Source::external, std::nullopt, false, Thermal::nominal, std::nullopt}},
        {"laptop on battery, saving power",
         {false, 0.125F, true},
         true,
         ThermalLevel::nominal,
         false,
         {Source::battery, 13, true, Thermal::nominal, std::nullopt}},
        {"laptop plugged in, hot",
         {true, 1.0F, true},
         false,
         ThermalLevel::serious,
         true,
         {Source::external, 100, false, Thermal::serious, std::nullopt}},
        {"unknown source with a battery, too hot",
         {std::nullopt, 0.5F, true},
         false,
         ThermalLevel::critical,
         true,
         {Source::unknown, 50, false, Thermal::critical, std::nullopt}},
        {"level without battery is dropped",
         {true, 0.5F, false},
         false,
         ThermalLevel::nominal,
         false,
         {Source::external, std::nullopt, false, Thermal::nominal, std::nullopt}},
        {"level above full is not sent",
         {true, 1.2F, true},
         false,
         ThermalLevel::nominal,
         false,
         {Source::external, std::nullopt, false, Thermal::nominal, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto power = std::make_shared<FakePowerSupply>();
        power->set(c.power);
        auto lowPower = std::make_shared<FakeLowPowerMode>();
        lowPower->set(c.lowPower);
        auto thermal = std::make_shared<FakeThermalSensor>();
        thermal->level = c.level;

        // Constructing the conditions must start the supply and the low-power source exactly once
        // each; no start is checked on the thermal fake, which only has its level read.
        const MacMonitorConditions conditions(power, lowPower, thermal);
        EXPECT_EQ(power->startCalls, 1);
        EXPECT_EQ(lowPower->startCalls, 1);
        EXPECT_EQ(conditions.isHot(), c.hot);
        EXPECT_EQ(conditions.isPluggedIn(), c.power.isPluggedIn);
        EXPECT_EQ(conditions.hasBattery(), c.power.hasBattery);
        EXPECT_EQ(conditions.isLowPowerMode(), c.lowPower);
        EXPECT_EQ(conditions.powerState(), c.expected);
    }
}

TEST(MacMonitorConditions, LiveSourcesOnAPrivateBus) {
    auto bus = PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    FakeBusServer server((*bus)->address());
    FakeUPower upower(server);
    // The power-profiles service is published under its older name, and the live source must still
    // find it.
    FakePowerProfiles profiles(server, FakePowerProfiles::Name::older);
    // These values are set before any source starts, so the conditions can only learn them by
    // reading at start.
    upower.setOnBattery(true, false);
    upower.setDisplayDevice(FakeUPower::batteryType, true, 64.0, false);
    profiles.setActiveProfile(QStringLiteral("power-saver"), false);

    const auto connection = (*bus)->connect();
    const MacMonitorConditions conditions(
        std::make_shared<UPowerPowerSupply>(connection),
        std::make_shared<PowerProfilesLowPowerMode>(connection),
        std::make_shared<SysfsThermalSensor>(QStringLiteral("/nonexistent")));
    EXPECT_EQ(conditions.isPluggedIn(), false);
    // UPower gives a percentage, so 64.0 must be read as the fraction 0.64.
    EXPECT_EQ(conditions.batteryLevel(), 0.64F);
    EXPECT_TRUE(conditions.hasBattery());
    EXPECT_TRUE(conditions.isLowPowerMode());
    EXPECT_FALSE(conditions.isHot());

    upower.setOnBattery(false);
    // This change comes after construction, so it can only reach the conditions over the bus;
    // spinUntil keeps polling until the predicate holds.
    EXPECT_TRUE(spinUntil([&] { return conditions.isPluggedIn() == true; }));
}
