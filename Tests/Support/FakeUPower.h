#pragma once

#include "Tests/Support/FakeBusServer.h"

namespace qv::test {

// UPower on a private bus: the daemon's OnBattery and the display device's Type, IsPresent and
// Percentage. Setters announce the change with PropertiesChanged.
class FakeUPower {
public:
    static constexpr uint batteryType = 2;

    explicit FakeUPower(FakeBusServer& server);

    bool isServing() const { return m_serving; }

    void setOnBattery(bool onBattery, bool announce = true);
    void setDisplayDevice(uint type, bool present, double percentage, bool announce = true);

private:
    FakeBusServer& m_server;
    bool m_serving = false;
};

// power-profiles-daemon on a private bus under `service` (its current or its older name).
class FakePowerProfiles {
public:
    enum class Name { current, older };

    FakePowerProfiles(FakeBusServer& server, Name name);

    bool isServing() const { return m_serving; }
    void setActiveProfile(const QString& profile, bool announce = true);

private:
    FakeBusServer& m_server;
    QString m_path;
    QString m_interface;
    bool m_serving = false;
};

} // namespace qv::test
