#pragma once

#include "Platform/InhibitorLock.h"

#include <QObject>
#include <QString>

#include <expected>

namespace qv {

// What an inhibitor lock holds off, and how.
struct InhibitorRequest {
    // "sleep", "shutdown", "idle", ... (colon-separated for several).
    QString what;
    QString who;
    QString why;
    // "delay": the system waits (for a bounded time) until the lock is released; "block": the
    // action is refused while the lock is held.
    QString mode;
};

// The system's login manager: the power events it announces, the screen lock of this session, and
// inhibitor locks. Signals arrive on the thread the object lives on (the main thread).
class LoginManager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~LoginManager() override = default;

    // Takes a lock. Waits for the answer (bounded), without running the event loop, so the caller
    // knows at once whether the lock is held.
    virtual std::expected<InhibitorLock, QString> inhibit(const InhibitorRequest& request) = 0;

    // Starts delivering the signals below. Returns whether the manager was reached; a second call
    // after a success does nothing and returns true.
    virtual bool watch() = 0;

Q_SIGNALS:
    // true before the system suspends, false after it resumed (or the suspend failed).
    void prepareForSleep(bool start);
    // true before the system powers off or reboots, false when that was called off.
    void prepareForShutdown(bool start);
    // This session's screen was asked to lock or unlock.
    void sessionLocked();
    void sessionUnlocked();
    // This session became the active one on its seat (true), or another session took over (false).
    void sessionActiveChanged(bool active);
};

} // namespace qv
