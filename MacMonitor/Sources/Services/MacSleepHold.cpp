/*
 * Holds login-manager delay locks so the controller can finish its work before sleep or power-off.
 * start takes the locks and connects the login manager's signals once. Each announcement hands the
 * matching callback a one-shot completion bound to the lock held at that moment. Each wake, or
 * each called-off power-off, releases that lock and takes a fresh one for the next time.
 */
#include "MacMonitor/Sources/Services/MacSleepHold.h"

#include "Platform/LoginManager.h"

namespace qv {

namespace {

const QString lockOwner = QStringLiteral("Quorvale Internet Monitor");

} // namespace

MacSleepHold::MacSleepHold(std::shared_ptr<LoginManager> loginManager, QObject* parent)
    : QObject(parent)
    , m_loginManager(std::move(loginManager)) {
}

bool MacSleepHold::start() {
    if (m_started) {
        return true;
    }
    // Without watching or without the sleep lock, nothing is connected and m_started stays false,
    // so a later start tries again.
    if (!m_loginManager->watch()) {
        return false;
    }
    auto sleepLock =
        takeLock(QStringLiteral("sleep"), QStringLiteral("Sends its last readings before sleep"));
    if (!sleepLock) {
        return false;
    }
    m_sleepLock = std::move(sleepLock);
    // This lock is optional: a null shutdown lock still lets start succeed, and a power-off is
    // then not delayed by this object.
    m_shutdownLock = takeLock(QStringLiteral("shutdown"),
                              QStringLiteral("Sends its last message before the computer powers off"));
    if (!m_connected) {
        m_connected = true;
        auto* manager = m_loginManager.get();
        connect(manager, &LoginManager::prepareForSleep, this, [this](bool start) {
            if (start) {
                handleWillSleep();
            } else {
                handleDidWake();
            }
        });
        connect(manager, &LoginManager::prepareForShutdown, this, [this](bool start) {
            if (start) {
                handleWillPowerOff();
            } else {
                handlePowerOffCalledOff();
            }
        });
    }
    m_started = true;
    return true;
}

void MacSleepHold::handleWillSleep() {
    hand(m_onWillSleep, m_sleepLock);
}

void MacSleepHold::handleDidWake() {
    // The previous sleep is over, whether or not its work called allow; its lock has no more use.
    if (m_sleepLock) {
        m_sleepLock->release();
    }
    // If the new lock cannot be had, m_sleepLock stays null and the next sleep is not held.
    m_sleepLock = takeLock(QStringLiteral("sleep"), QStringLiteral("Sends its last readings before sleep"));
}

void MacSleepHold::handleWillPowerOff() {
    hand(m_onWillPowerOff, m_shutdownLock);
}

void MacSleepHold::handlePowerOffCalledOff() {
    if (m_shutdownLock) {
        m_shutdownLock->release();
    }
    m_shutdownLock = takeLock(QStringLiteral("shutdown"),
                              QStringLiteral("Sends its last message before the computer powers off"));
}

std::shared_ptr<InhibitorLock> MacSleepHold::takeLock(const QString& what, const QString& why) {
    auto lock = m_loginManager->inhibit({what, lockOwner, why, QStringLiteral("delay")});
    if (!lock) {
        return nullptr;
    }
    // The lock is moved into a shared pointer so completions already handed out keep their own
    // lock alive after the member moves on to a newer one.
    return std::make_shared<InhibitorLock>(std::move(*lock));
}

void MacSleepHold::hand(const HoldCallback& callback, const std::shared_ptr<InhibitorLock>& lock) {
    // The completion releases the lock it was made for, never a later one, and only the first time.
    auto called = std::make_shared<bool>(false);
    Allow allow = [called, lock] {
        if (*called) {
            return;
        }
        *called = true;
        if (lock) {
            lock->release();
        }
    };
    if (callback) {
        callback(std::move(allow));
    } else {
        allow();
    }
}

} // namespace qv
