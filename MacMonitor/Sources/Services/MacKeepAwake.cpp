/*
 * Holds a blocking idle inhibitor from the login manager while the setting is on, this computer
 * acts as the monitor, and power is external. start follows power changes and evaluates once. Each
 * change runs powerSourceChanged as queued loop work, which evaluates again and calls
 * m_onPowerChange. update must also run again when the setting or m_isMonitor changes; only power
 * changes call it here. stop, which the destructor also calls, releases the lock.
 */
#include "MacMonitor/Sources/Services/MacKeepAwake.h"

#include "Platform/LoginManager.h"
#include "Platform/PowerSupply.h"
#include "Platform/UserDefaults.h"

namespace qv {

const QString MacKeepAwake::settingKey = QStringLiteral("quorvale.mac.keepAwakeWhilePluggedIn");
const QString MacKeepAwake::lockOwner = QStringLiteral("Quorvale Internet Monitor");
const QString MacKeepAwake::lockReason =
    QStringLiteral("Quorvale Internet Monitor keeps this Mac awake while it is plugged in");

MacKeepAwake::MacKeepAwake(PowerCheck onPower, std::shared_ptr<UserDefaults> defaults,
                           std::shared_ptr<LoginManager> loginManager,
                           std::shared_ptr<PowerSupply> powerChanges, QObject* parent)
    : QObject(parent)
    , m_onPower(std::move(onPower))
    , m_defaults(std::move(defaults))
    , m_loginManager(std::move(loginManager))
    , m_powerChanges(std::move(powerChanges)) {
}

MacKeepAwake::~MacKeepAwake() {
    stop();
}

bool MacKeepAwake::isEnabled() const {
    // An unset setting counts as on.
    return m_defaults->boolean(settingKey).value_or(true);
}

void MacKeepAwake::update() {
    // A missing power check, or one that gives no answer, counts as not on external power.
    const bool wanted = isEnabled() && m_isMonitor && m_onPower && m_onPower().value_or(false);
    // A lock is taken only when none is held, so repeated updates never stack locks. A failed
    // inhibit leaves none held, and the next update tries again.
    if (wanted && !m_held.isHeld()) {
        if (auto lock = m_loginManager->inhibit(
                {QStringLiteral("idle"), lockOwner, lockReason, QStringLiteral("block")})) {
            m_held = std::move(*lock);
        }
    } else if (!wanted && m_held.isHeld()) {
        m_held.release();
    }
}

// Calling start again while already following does nothing, so the change signal is connected only
// once.
void MacKeepAwake::start() {
    if (m_following) {
        return;
    }
    m_following = true;
    if (m_powerChanges) {
        m_powerChanges->start();
        m_powerConnection = connect(m_powerChanges.get(), &PowerSupply::changed, this, [this] {
            // Handled as its own piece of loop work, never inside the sender.
            QMetaObject::invokeMethod(this, &MacKeepAwake::powerSourceChanged, Qt::QueuedConnection);
        });
    }
    update();
}

void MacKeepAwake::stop() {
    // Released even when not following, so a lock taken by update alone is still let go.
    m_held.release();
    if (m_following) {
        disconnect(m_powerConnection);
        m_following = false;
    }
}

void MacKeepAwake::powerSourceChanged() {
    // A queued call that arrives after stop is ignored.
    if (!m_following) {
        return;
    }
    update();
    if (m_onPowerChange) {
        m_onPowerChange();
    }
}

} // namespace qv
