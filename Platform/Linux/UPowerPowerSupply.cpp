/*
 * Reports the power supply from two UPower property caches on the given bus, the daemon object and
 * its display device, and re-emits a change of either cache as `changed()`. `current()` only reads
 * the caches, so it sees values only once `start()` has run; with nothing cached it reports no
 * battery and mains power.
 */
#include "Platform/Linux/UPowerPowerSupply.h"

#include "Platform/Linux/DBusPropertyCache.h"

#include <cmath>

namespace qv {

namespace {

const QString upowerService = QStringLiteral("org.freedesktop.UPower");
// UPower's device type for a battery that powers the system.
constexpr uint batteryType = 2;

} // namespace

UPowerPowerSupply::UPowerPowerSupply(QDBusConnection connection, QObject* parent)
    : PowerSupply(parent)
    , m_daemon(new DBusPropertyCache(connection, upowerService, QStringLiteral("/org/freedesktop/UPower"),
                                     QStringLiteral("org.freedesktop.UPower"), this))
    , m_display(new DBusPropertyCache(connection, upowerService,
                                      QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"),
                                      QStringLiteral("org.freedesktop.UPower.Device"), this)) {
    connect(m_daemon, &DBusPropertyCache::changed, this, &PowerSupply::changed);
    connect(m_display, &DBusPropertyCache::changed, this, &PowerSupply::changed);
}

bool UPowerPowerSupply::start() {
    // Only the daemon decides the result; the display device's start result is not used.
    const bool daemon = m_daemon->start();
    m_display->start();
    return daemon;
}

PowerSupplyReading UPowerPowerSupply::current() const {
    PowerSupplyReading reading;
    const auto present = m_display->value(QStringLiteral("IsPresent"));
    const auto type = m_display->value(QStringLiteral("Type"));
    // Both properties must be cached, and only a present device of the system battery type counts;
    // any other type leaves hasBattery false.
    reading.hasBattery = present && present->toBool() && type && type->toUInt() == batteryType;
    if (reading.hasBattery) {
        if (const auto percentage = m_display->value(QStringLiteral("Percentage"))) {
            bool ok = false;
            const double value = percentage->toDouble(&ok);
            if (ok && std::isfinite(value)) {
                // UPower gives percent, so 87.5 becomes 0.875; a non-numeric or non-finite value
                // leaves the level absent.
                reading.batteryLevel = static_cast<float>(value / 100.0);
            }
        }
    }
    const auto onBattery = m_daemon->value(QStringLiteral("OnBattery"));
    // Only a real boolean is used; a value of another type is handled like no answer, and with a
    // battery present isPluggedIn then stays absent.
    if (onBattery && onBattery->metaType().id() == QMetaType::Bool) {
        reading.isPluggedIn = !onBattery->toBool();
    } else if (!reading.hasBattery) {
        // No UPower, or no answer from it, and no battery: a desktop on mains power.
        reading.isPluggedIn = true;
    }
    return reading;
}

} // namespace qv
