/*
 * Runs UPowerPowerSupply and PowerProfilesLowPowerMode against fake UPower and power-profiles
 * services on a private bus. A fixture starts the bus and a fake server connected to it, or skips
 * the test where no bus can be had. Each test publishes fake services, connects a fresh source,
 * calls start and compares what it reads. It then changes the fake and uses spinUntil to wait for
 * the source to follow. The cases cover startup readings, later changes, a missing service, one
 * that leaves and comes back, and both names of the profiles service.
 */
#include "Platform/Linux/PowerProfilesLowPowerMode.h"
#include "Platform/Linux/UPowerPowerSupply.h"
#include "Tests/Support/FakeUPower.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

class PowerBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
        m_bus = std::move(*bus);
        m_server = std::make_unique<FakeBusServer>(m_bus->address());
        ASSERT_TRUE(m_server->isConnected());
    }

    // m_bus is declared before m_server, so the server is destroyed first and the bus outlives
    // every connection made to it.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeBusServer> m_server;
};

} // namespace

TEST_F(PowerBusTest, ReadsUPowerAtStartAndFollowsItsChanges) {
    struct Case {
        const char* name;
        bool onBattery;
        uint type;
        bool present;
        double percentage;
        PowerSupplyReading expected;
    };
    // Percentages come in from 0 to 100 and are read as fractions: 80.0 gives 0.8 and 12.5 gives
    // 0.125. A level is kept only when the display device is of the battery type and present. A
    // desktop, an empty battery slot and a device of another type all read as having no battery.
    const Case cases[] = {
        {"desktop", false, 0, false, 0.0, {true, std::nullopt, false}},
        {"laptop on mains", false, FakeUPower::batteryType, true, 80.0, {true, 0.8F, true}},
        {"laptop on battery", true, FakeUPower::batteryType, true, 12.5, {false, 0.125F, true}},
        {"battery slot without battery",
         false,
         FakeUPower::batteryType,
         false,
         0.0,
         {true, std::nullopt, false}},
        {"a display device that is no battery", false, 3, true, 50.0, {true, std::nullopt, false}},
    };
    FakeUPower upower(*m_server);
    ASSERT_TRUE(upower.isServing());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upower.setOnBattery(c.onBattery, false);
        upower.setDisplayDevice(c.type, c.present, c.percentage, false);
        // Each case builds a new supply, so the reading it checks comes from start and not from a
        // change signal.
        UPowerPowerSupply supply(m_bus->connect());
        EXPECT_TRUE(supply.start());
        EXPECT_EQ(supply.current(), c.expected);
    }

    // Changes announced later reach a started supply, with a signal.
    upower.setOnBattery(false, false);
    upower.setDisplayDevice(FakeUPower::batteryType, true, 90.0, false);
    UPowerPowerSupply supply(m_bus->connect());
    ASSERT_TRUE(supply.start());
    int changes = 0;
    // The supply is also the context object, so the lambda is disconnected once the supply is
    // gone.
    QObject::connect(&supply, &PowerSupply::changed, &supply, [&] { ++changes; });
    upower.setOnBattery(true);
    ASSERT_TRUE(spinUntil([&] { return supply.current().isPluggedIn == false; }));
    upower.setDisplayDevice(FakeUPower::batteryType, true, 42.0);
    ASSERT_TRUE(spinUntil([&] { return supply.current().batteryLevel == 0.42F; }));
    // At least two signals must arrive for the two changes; extra emissions are allowed.
    EXPECT_GE(changes, 2);
}

// start fails both on a bus without UPower and on a named connection that was never opened;
// current then falls back to mains power with no battery and no level.
TEST_F(PowerBusTest, WithoutUPowerTheComputerCountsAsOnMainsWithoutBattery) {
    UPowerPowerSupply supply(m_bus->connect());
    EXPECT_FALSE(supply.start());
    EXPECT_EQ(supply.current(), (PowerSupplyReading{true, std::nullopt, false}));

    UPowerPowerSupply noBus(QDBusConnection(QStringLiteral("qv-no-such-connection")));
    EXPECT_FALSE(noBus.start());
    EXPECT_EQ(noBus.current(), (PowerSupplyReading{true, std::nullopt, false}));
}

// Releasing the UPower name must make the supply fall back to the mains default. Owning the name
// again must be noticed and read afresh, battery included, without calling start again.
TEST_F(PowerBusTest, UPowerThatLeavesAndComesBackIsFollowed) {
    auto upower = std::make_unique<FakeUPower>(*m_server);
    upower->setOnBattery(true, false);
    upower->setDisplayDevice(FakeUPower::batteryType, true, 30.0, false);
    UPowerPowerSupply supply(m_bus->connect());
    ASSERT_TRUE(supply.start());
    ASSERT_EQ(supply.current().isPluggedIn, false);

    ASSERT_TRUE(m_server->releaseName(QStringLiteral("org.freedesktop.UPower")));
    ASSERT_TRUE(spinUntil([&] { return supply.current().isPluggedIn == true; }));
    EXPECT_FALSE(supply.current().hasBattery);

    ASSERT_TRUE(m_server->ownName(QStringLiteral("org.freedesktop.UPower")));
    EXPECT_TRUE(
        spinUntil([&] { return supply.current().isPluggedIn == false && supply.current().hasBattery; }));
}

// The first block has no profiles service on the bus, so start fails and isOn stays false. After
// that, each name gets its own server, and the mode must be on only while the active profile is
// power-saver.
TEST_F(PowerBusTest, LowPowerModeIsThePowerSaverProfileUnderEitherName) {
    {
        PowerProfilesLowPowerMode none(m_bus->connect());
        EXPECT_FALSE(none.start());
        EXPECT_FALSE(none.isOn());
    }
    for (const auto name : {FakePowerProfiles::Name::older, FakePowerProfiles::Name::current}) {
        FakeBusServer server(m_bus->address());
        FakePowerProfiles profiles(server, name);
        ASSERT_TRUE(profiles.isServing());
        profiles.setActiveProfile(QStringLiteral("power-saver"), false);

        PowerProfilesLowPowerMode mode(m_bus->connect());
        EXPECT_TRUE(mode.start());
        EXPECT_TRUE(mode.isOn());
        profiles.setActiveProfile(QStringLiteral("performance"));
        EXPECT_TRUE(spinUntil([&] { return !mode.isOn(); }));
        profiles.setActiveProfile(QStringLiteral("power-saver"));
        EXPECT_TRUE(spinUntil([&] { return mode.isOn(); }));
    }
}
