#pragma once

#include <QList>
#include <QtGlobal>

namespace qv {

// One ping series condensed: counts, loss and delays in milliseconds.
struct SimplePingTestResult {
    qint64 sentCount = 0;     // requests handed to the pinger, failed sends included
    qint64 receivedCount = 0; // min(sentCount, number of timed replies)
    double lossPercent = 0;   // 0-100
    double minLatencyMs = 0;
    double avgLatencyMs = 0;
    double maxLatencyMs = 0;
    double jitterMs = 0;  // median of the differences between consecutive round-trip times
    QList<double> rttsMs; // every timed round-trip time, in the order the replies arrived

    friend bool operator==(const SimplePingTestResult&, const SimplePingTestResult&) = default;
};

} // namespace qv
