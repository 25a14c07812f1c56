#pragma once

#include "Platform/PowerSupply.h"

#include <QDBusConnection>

namespace qv {

class DBusPropertyCache;

// The power supply as UPower reports it on the system bus: `OnBattery` of the daemon, and the
// display device (the composite of the system batteries) for the presence and percentage of a
// battery. Without UPower, or while it is missing, the computer counts as on mains power without a
// battery, like a desktop.
class UPowerPowerSupply : public PowerSupply {
    Q_OBJECT

public:
    explicit UPowerPowerSupply(QDBusConnection connection = QDBusConnection::systemBus(),
                               QObject* parent = nullptr);

    PowerSupplyReading current() const override;
    bool start() override;

private:
    DBusPropertyCache* m_daemon;
    DBusPropertyCache* m_display;
};

} // namespace qv
