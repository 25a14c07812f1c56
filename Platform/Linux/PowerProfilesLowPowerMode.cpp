/*
 * Follows power-profiles-daemon under both of its bus names through two property caches, current
 * name first. A change signal from either cache is forwarded as changed.
 */
#include "Platform/Linux/PowerProfilesLowPowerMode.h"

#include "Platform/Linux/DBusPropertyCache.h"

namespace qv {

PowerProfilesLowPowerMode::PowerProfilesLowPowerMode(QDBusConnection connection, QObject* parent)
    : LowPowerMode(parent)
    , m_daemons{new DBusPropertyCache(connection, QStringLiteral("org.freedesktop.UPower.PowerProfiles"),
                                      QStringLiteral("/org/freedesktop/UPower/PowerProfiles"),
                                      QStringLiteral("org.freedesktop.UPower.PowerProfiles"), this),
                new DBusPropertyCache(connection, QStringLiteral("net.hadess.PowerProfiles"),
                                      QStringLiteral("/net/hadess/PowerProfiles"),
                                      QStringLiteral("net.hadess.PowerProfiles"), this)} {
    for (auto* daemon : m_daemons) {
        connect(daemon, &DBusPropertyCache::changed, this, &LowPowerMode::changed);
    }
}

bool PowerProfilesLowPowerMode::start() {
    bool reached = false;
    for (auto* daemon : m_daemons) {
        // start comes first in the expression, so every cache is started even after one has
        // succeeded. The result is true when either daemon was reached.
        reached = daemon->start() || reached;
    }
    return reached;
}

bool PowerProfilesLowPowerMode::isOn() const {
    // The current name first: a system that runs both answers for the same daemon.
    for (const auto* daemon : m_daemons) {
        // The first reachable daemon decides: when its ActiveProfile is absent the answer is
        // false, and the other daemon is not asked.
        if (daemon->isReachable()) {
            const auto profile = daemon->value(QStringLiteral("ActiveProfile"));
            return profile && profile->toString() == QStringLiteral("power-saver");
        }
    }
    return false;
}

} // namespace qv
