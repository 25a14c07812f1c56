#pragma once

#include "Platform/InhibitorLock.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class LoginManager;
class PowerSupply;
class UserDefaults;

// Keeps the computer from sleeping through idleness while three things hold at once: the person
// allows it (the "quorvale.mac.keepAwakeWhilePluggedIn" setting), monitoring runs, and the
// computer is plugged in. The hold is an "idle" block lock of the login manager, so the person can
// still put the computer to sleep themselves; it ends with the process at the latest.
//
// `update()` decides at once: when it returns, the lock is held or released as the three conditions
// say. While started, every change of the power source runs `update()` and then `onPowerChange`.
// Main thread only.
class MacKeepAwake : public QObject {
    Q_OBJECT

public:
    static const QString settingKey;
    static const QString lockOwner;
    static const QString lockReason;

    // Whether the computer is plugged in now; absent when that cannot be told.
    using PowerCheck = std::function<std::optional<bool>()>;

    // `powerChanges` tells about changes of the power source (absent: changes are not followed).
    MacKeepAwake(PowerCheck onPower, std::shared_ptr<UserDefaults> defaults,
                 std::shared_ptr<LoginManager> loginManager, std::shared_ptr<PowerSupply> powerChanges,
                 QObject* parent = nullptr);
    ~MacKeepAwake() override;

    // The stored setting when it is a Boolean; true when it is missing or of another kind.
    bool isEnabled() const;

    bool isMonitor() const { return m_isMonitor; }
    // Set by the application whenever monitoring starts or stops; call `update()` afterwards.
    void setIsMonitor(bool isMonitor) { m_isMonitor = isMonitor; }

    void setOnPowerChange(std::function<void()> callback) { m_onPowerChange = std::move(callback); }

    // Takes the lock when all three conditions hold and none is held; releases a held one when
    // they do not. A lock that could not be taken is tried again on the next call.
    void update();
    // Begins following power-source changes, then calls `update()`. Does nothing while started.
    void start();
    // Releases the lock and stops following changes.
    void stop();

    bool isHeld() const { return m_held.isHeld(); }
    bool isFollowingPower() const { return m_following; }

private:
    void powerSourceChanged();

    PowerCheck m_onPower;
    std::shared_ptr<UserDefaults> m_defaults;
    std::shared_ptr<LoginManager> m_loginManager;
    std::shared_ptr<PowerSupply> m_powerChanges;
    InhibitorLock m_held;
    bool m_isMonitor = false;
    bool m_following = false;
    QMetaObject::Connection m_powerConnection;
    std::function<void()> m_onPowerChange;
};

} // namespace qv
