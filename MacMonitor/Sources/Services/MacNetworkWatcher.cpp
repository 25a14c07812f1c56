/*
 * Tracks whether the network path is usable by re-running a path check whenever the change source
 * signals. It reports only transitions, through deliver. The default constructor uses netlink
 * changes and counts any non-empty current path as online.
 */
#include "MacMonitor/Sources/Services/MacNetworkWatcher.h"

#include "Core/Utilities/NetworkPathMonitor.h"
#include "Platform/Linux/NetlinkNetworkChanges.h"

#include <QMetaObject>

namespace qv {

MacNetworkWatcher::MacNetworkWatcher()
    : MacNetworkWatcher(std::make_shared<NetlinkNetworkChanges>(),
                        [] { return !NetworkPathMonitor().currentPath().empty(); }) {
}

MacNetworkWatcher::MacNetworkWatcher(std::shared_ptr<NetworkChanges> changes, PathCheck isPathSatisfied,
                                     QObject* parent)
    : QObject(parent)
    , m_changes(std::move(changes))
    , m_isPathSatisfied(std::move(isPathSatisfied)) {
}

MacNetworkWatcher::~MacNetworkWatcher() = default;

void MacNetworkWatcher::start() {
    // A second start does nothing, even when the first one could not start the change source.
    if (m_started) {
        return;
    }
    m_started = true;
    if (!m_changes->start()) {
        // No way to see changes: a first look could only freeze a stale answer.
        return;
    }
    // The connection is made before the first look is queued, so a change arriving in between
    // still triggers a look.
    connect(m_changes.get(), &NetworkChanges::changed, this, &MacNetworkWatcher::look);
    QMetaObject::invokeMethod(this, &MacNetworkWatcher::look, Qt::QueuedConnection);
}

void MacNetworkWatcher::look() {
    const bool online = m_isPathSatisfied();
    // For example, m_isOnline starts true. A first look that finds the path usable returns without
    // delivering, while one that finds it unusable sets false and delivers false.
    if (online == m_isOnline) {
        return;
    }
    m_isOnline = online;
    deliver(online);
}

} // namespace qv
