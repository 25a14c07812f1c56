#pragma once

#include "MacMonitor/Sources/Services/MacNetworkWatching.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qv {

class NetworkChanges;

// The live network watcher: after start, and after every burst of network changes, it looks
// whether the path is usable (a default route on a link that is up) and reports a change of that
// answer. The first look is posted to the loop, so `onChange` never runs inside `start()`; as
// `isOnline` begins true, the first look reports only an offline computer. Where changes cannot be
// followed at all, the watcher stays online. Main thread only; once the watcher is gone, pending
// looks do nothing.
class MacNetworkWatcher : public QObject, public MacNetworkWatching {
    Q_OBJECT

public:
    // Whether the path is usable now.
    using PathCheck = std::function<bool()>;

    // The live watcher: rtnetlink changes, the kernel's default routes.
    MacNetworkWatcher();
    MacNetworkWatcher(std::shared_ptr<NetworkChanges> changes, PathCheck isPathSatisfied,
                      QObject* parent = nullptr);
    ~MacNetworkWatcher() override;

    bool isOnline() const override { return m_isOnline; }
    void start() override;
    bool isStarted() const { return m_started; }

private:
    void look();

    std::shared_ptr<NetworkChanges> m_changes;
    PathCheck m_isPathSatisfied;
    bool m_isOnline = true;
    bool m_started = false;
};

} // namespace qv
