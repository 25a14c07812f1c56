/*
 * Connects the login manager's signals to event deliveries once, then asks it to start watching.
 * Each signal maps to one event, and no state is kept between them.
 */
#include "MacMonitor/Sources/Services/MacWorkspaceEvents.h"

#include "Platform/LoginManager.h"

namespace qv {

MacWorkspaceEvents::MacWorkspaceEvents(std::shared_ptr<LoginManager> loginManager, QObject* parent)
    : QObject(parent)
    , m_loginManager(std::move(loginManager)) {
}

void MacWorkspaceEvents::start() {
    if (m_started) {
        return;
    }
    // Set before connecting, so a second start adds no duplicate connections.
    m_started = true;
    auto* manager = m_loginManager.get();
    connect(manager, &LoginManager::prepareForSleep, this,
            [this](bool start) { deliver(start ? MacSystemEvent::willSleep : MacSystemEvent::didWake); });
    connect(manager, &LoginManager::prepareForShutdown, this, [this](bool start) {
        // A called-off power-off (false) has no event of its own and is dropped.
        if (start) {
            deliver(MacSystemEvent::willPowerOff);
        }
    });
    connect(manager, &LoginManager::sessionLocked, this, [this] { deliver(MacSystemEvent::screenLocked); });
    connect(manager, &LoginManager::sessionUnlocked, this,
            [this] { deliver(MacSystemEvent::screenUnlocked); });
    connect(manager, &LoginManager::sessionActiveChanged, this, [this](bool active) {
        deliver(active ? MacSystemEvent::sessionBecameActive : MacSystemEvent::sessionResigned);
    });
    // Without a login manager the connections simply never fire.
    manager->watch();
}

} // namespace qv
