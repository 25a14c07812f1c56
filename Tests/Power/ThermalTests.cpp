/*
 * Builds fake sysfs thermal trees in temporary directories and checks how SysfsThermalSensor
 * grades them. makeZones writes one thermal_zoneN directory per zone, holding its temp file, an
 * optional mode file and numbered trip point type and temp files. It also adds a cooling device
 * directory that the sensor must skip. Each case then reads one sensor over that root and compares
 * the ThermalLevel it returns.
 */
#include "Platform/Linux/SysfsThermalSensor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace qv;

namespace {

// Temperatures are written as sysfs writes them, in thousandths of a degree Celsius.
struct Trip {
    const char* type;
    long long temperature;
};

struct Zone {
    const char* temperature; // the text of the temp file; nullptr for none
    std::vector<Trip> trips;
    const char* mode = nullptr;
};

// A newline is added because sysfs values end with one, so the sensor must read past it. A failed
// ASSERT here only returns from this void helper; the calling test carries on.
void writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text + '\n');
}

void makeZones(const QString& root, const std::vector<Zone>& zones) {
    for (std::size_t index = 0; index < zones.size(); ++index) {
        const QString zone = root + QStringLiteral("/thermal_zone%1").arg(index);
        ASSERT_TRUE(QDir().mkpath(zone));
        const auto& spec = zones[index];
        if (spec.temperature) {
            writeFile(zone + QStringLiteral("/temp"), spec.temperature);
        }
        if (spec.mode) {
            writeFile(zone + QStringLiteral("/mode"), spec.mode);
        }
        for (std::size_t trip = 0; trip < spec.trips.size(); ++trip) {
            // Trip files are numbered from 0 in the order the trips are listed, as
            // trip_point_0_type and trip_point_0_temp.
            const QString prefix = zone + QStringLiteral("/trip_point_%1_").arg(trip);
            writeFile(prefix + QStringLiteral("type"), spec.trips[trip].type);
            writeFile(prefix + QStringLiteral("temp"), QByteArray::number(spec.trips[trip].temperature));
        }
    }
    // Cooling devices sit beside the zones and are no zones.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/cooling_device0")));
}

} // namespace

TEST(SysfsThermalSensor, JudgesZonesAgainstTheirTripPoints) {
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        ThermalLevel level;
    };
    const std::vector<Trip> laptopTrips{
        {"active", 60000}, {"passive", 85000}, {"hot", 95000}, {"critical", 105000}};
    // Only passive, hot and critical trips raise the level: reaching passive gives serious, while
    // passing hot or critical gives critical. An active trip such as a fan threshold does not
    // count. The hottest zone decides. A temperature that is unreadable or missing, a disabled
    // zone, and trips at zero or below are all ignored, and a tree with no zones is nominal.
    const std::vector<Case> cases{
        {"no zones (a virtual machine)", {}, ThermalLevel::nominal},
        {"cool", {{"45000", laptopTrips}}, ThermalLevel::nominal},
        {"fan running is not hot", {{"65000", laptopTrips}}, ThermalLevel::nominal},
        {"at the passive trip", {{"85000", laptopTrips}}, ThermalLevel::serious},
        {"past the hot trip", {{"96000", laptopTrips}}, ThermalLevel::critical},
        {"past the critical trip only", {{"120000", {{"critical", 100000}}}}, ThermalLevel::critical},
        {"hottest zone counts", {{"40000", laptopTrips}, {"90000", laptopTrips}}, ThermalLevel::serious},
        {"unreadable temperature", {{"n/a", laptopTrips}}, ThermalLevel::nominal},
        {"no temperature file", {{nullptr, laptopTrips}}, ThermalLevel::nominal},
        {"unset trip point at 0",
         {{"30000", {{"passive", 0}, {"critical", -273200}}}},
         ThermalLevel::nominal},
        {"zone switched off", {{"99000", laptopTrips, "disabled"}}, ThermalLevel::nominal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // Each case gets a fresh temporary root, so zones from one case never show up in the next.
        makeZones(root.path(), c.zones);
        EXPECT_EQ(SysfsThermalSensor(root.path()).current(), c.level);
    }
    // A root that does not exist also reads as nominal instead of failing.
    EXPECT_EQ(SysfsThermalSensor(QStringLiteral("/nonexistent/thermal")).current(), ThermalLevel::nominal);
}
