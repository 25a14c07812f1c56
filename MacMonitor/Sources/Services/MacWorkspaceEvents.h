#pragma once

#include "MacMonitor/Sources/Services/MacSystemEventSource.h"

#include <QObject>

#include <memory>

namespace qv {

class LoginManager;

// The live event source, fed by the login manager: before suspend `willSleep`, after resume
// `didWake`, before power-off or reboot `willPowerOff`, this session's lock and unlock as
// `screenLocked` and `screenUnlocked`, and this session becoming active or inactive on its seat as
// `sessionBecameActive` and `sessionResigned`. The screens' own sleep is not reported. Without a
// reachable login manager no event ever comes. Events arrive on the main thread; once the object
// is gone, pending signals do nothing.
class MacWorkspaceEvents : public QObject, public MacSystemEventSource {
    Q_OBJECT

public:
    explicit MacWorkspaceEvents(std::shared_ptr<LoginManager> loginManager, QObject* parent = nullptr);

    void start() override;
    bool isStarted() const { return m_started; }

private:
    std::shared_ptr<LoginManager> m_loginManager;
    bool m_started = false;
};

} // namespace qv
