#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace qv::test {

// The longest time between two turns of the calling thread's loop, from the gauge's start on: a
// 20 ms timer notes when it runs, so a loop held up by a blocking call shows as a long gap.
class LoopGaps {
public:
    LoopGaps() {
        m_clock.start();
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { note(); });
        m_ticker.start(std::chrono::milliseconds(20));
    }

    // The longest gap so far, in milliseconds, the one up to now included.
    qint64 longest() {
        note();
        return m_longest;
    }

private:
    void note() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace qv::test
