#pragma once

#include "Platform/InhibitorLock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qv {

class LoginManager;

// Lets the controller hold off system sleep, and power-off, until its last messages are out.
//
// While started it holds a "sleep" delay lock of the login manager (and, when it can, a "shutdown"
// delay lock). When the system is about to sleep it hands `onWillSleep` an allow completion; the
// sleep lock is released when that completion is first called, and sleep goes ahead. Each lock
// belongs to one sleep: after the wake a fresh lock is taken, and a late allow of the previous
// sleep releases nothing of the new one. Power-off works the same with `onWillPowerOff` and the
// shutdown lock. Without a callback the lock is released at once. The login manager bounds every
// delay by its own limit, so a completion never called delays the system only that long.
//
// Main thread only: the callbacks run there and the completions must be called there.
class MacSleepHold : public QObject {
    Q_OBJECT

public:
    // Called at most once per allow completion; later calls do nothing.
    using Allow = std::function<void()>;
    using HoldCallback = std::function<void(Allow allow)>;

    explicit MacSleepHold(std::shared_ptr<LoginManager> loginManager, QObject* parent = nullptr);

    void setOnWillSleep(HoldCallback callback) { m_onWillSleep = std::move(callback); }
    void setOnWillPowerOff(HoldCallback callback) { m_onWillPowerOff = std::move(callback); }

    // Registers for the system's power messages and takes the sleep lock. Returns true when held
    // (also when started before), false when the login manager or the lock could not be had; a
    // later call then tries again.
    bool start();
    bool isStarted() const { return m_started; }

    // What the login manager's signals lead to; public so a test can drive them directly.
    void handleWillSleep();
    void handleDidWake();
    void handleWillPowerOff();
    void handlePowerOffCalledOff();

    // Whether the lock for the coming sleep (power-off) is held now.
    bool holdsSleepLock() const { return m_sleepLock && m_sleepLock->isHeld(); }
    bool holdsShutdownLock() const { return m_shutdownLock && m_shutdownLock->isHeld(); }

private:
    std::shared_ptr<InhibitorLock> takeLock(const QString& what, const QString& why);
    static void hand(const HoldCallback& callback, const std::shared_ptr<InhibitorLock>& lock);

    std::shared_ptr<LoginManager> m_loginManager;
    HoldCallback m_onWillSleep;
    HoldCallback m_onWillPowerOff;
    bool m_started = false;
    bool m_connected = false;
    std::shared_ptr<InhibitorLock> m_sleepLock;
    std::shared_ptr<InhibitorLock> m_shutdownLock;
};

} // namespace qv
