#pragma once

#include "Platform/LowPowerMode.h"

#include <QDBusConnection>

#include <array>

namespace qv {

class DBusPropertyCache;

// Low-power mode as power-profiles-daemon's active profile "power-saver", under its current bus
// name (org.freedesktop.UPower.PowerProfiles) or its older one (net.hadess.PowerProfiles). Without
// the daemon, low-power mode is off.
class PowerProfilesLowPowerMode : public LowPowerMode {
    Q_OBJECT

public:
    explicit PowerProfilesLowPowerMode(QDBusConnection connection = QDBusConnection::systemBus(),
                                       QObject* parent = nullptr);

    bool isOn() const override;
    bool start() override;

private:
    std::array<DBusPropertyCache*, 2> m_daemons;
};

} // namespace qv
