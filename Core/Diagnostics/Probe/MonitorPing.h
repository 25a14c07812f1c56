#pragma once

#include "Core/Diagnostics/Probe/SimplePingTestResult.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstddef>

namespace qv {

// Runs one ping series as an asynchronous call that always comes back within its deadline.
class MonitorPing {
public:
    MonitorPing() = delete;

    // The result that stands for no measurement: nothing sent, loss 100, no delays.
    static SimplePingTestResult empty();

    // `count` requests `interval` seconds apart to `host` over IPv4 (bound to `interfaceIndex`
    // unless 0), finishing 1 s after the last. Comes back with the series' result, or with
    // `empty()` when the pinger fails or the series has not reported after
    // count x interval + 3 s. Never fails. The series runs on the main thread; the caller may be on
    // any thread with an event loop and continues there.
    static QCoro::Task<SimplePingTestResult> run(QString host, qint64 count, double interval,
                                                 quint32 interfaceIndex);

    // How many series are running (main thread only).
    static std::size_t activeCount();
};

} // namespace qv
