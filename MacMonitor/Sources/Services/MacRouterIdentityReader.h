#pragma once

#include "Core/Diagnostics/Probe/SimplePingTestResult.h"
#include "Core/Monitoring/Records/RouterIdentity.h"
#include "Core/Utilities/LANNetworkInfo.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace qv {

// Tells which router the computer is connected to now: the default gateway's IPv4 address, the
// local subnet and the router's hardware address.
class MacRouterIdentityReader {
public:
    MacRouterIdentityReader() = delete;

    // What the reader looks at. The live ones read the system; tests put their own in.
    struct Sources {
        // The local-network facts; absent when there are none.
        std::function<QCoro::Task<std::optional<LANNetworkInfo>>()> lanFacts;
        // The normalised hardware address of an IPv4 neighbour, from the link-layer table.
        std::function<std::optional<QString>(const QString& ipv4)> hardwareAddress;
        // One ping series (host, count, interval in seconds, interface index or 0).
        std::function<QCoro::Task<SimplePingTestResult>(QString host, qint64 count, double interval,
                                                        quint32 interfaceIndex)>
            ping;
    };

    // Facts read on a thread of their own, the live link-layer table, MonitorPing.
    static Sources liveSources();

    // The router in use now, or absent without local-network facts or a gateway. When the gateway
    // is missing from the link-layer table, one ping (count 1, 0.2 s, not bound to an interface)
    // fills it and the table is read once more; the identity then may lack a hardware address.
    // Resumes on the awaiting thread, which needs an event loop (the ping runs on the main thread).
    static QCoro::Task<std::optional<RouterIdentity>> current();
    static QCoro::Task<std::optional<RouterIdentity>> current(Sources sources);
};

} // namespace qv
