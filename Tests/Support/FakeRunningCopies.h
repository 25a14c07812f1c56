#pragma once

#include "Platform/RunningCopies.h"

#include <QMap>

#include <chrono>
#include <functional>

namespace qv::test {

// Running copies in memory, ending on a virtual clock. Each copy ends some time after it is asked
// to quit (or never), and at once when forced (unless it cannot be ended at all).
class FakeRunningCopies : public RunningCopies {
public:
    using Clock = std::chrono::steady_clock;

    struct Copy {
        QString bundleID;
        std::optional<std::chrono::milliseconds> quitsAfter; // none: ignores the request to quit
        bool survivesForce = false;
        std::optional<Clock::time_point> endsAt;
    };

    explicit FakeRunningCopies(std::function<Clock::time_point()> now)
        : m_now(std::move(now)) {}

    void add(qint64 pid, Copy copy) { m_copies.insert(pid, std::move(copy)); }

    QList<qint64> list(const QString& bundleID) override {
        QList<qint64> pids;
        for (auto it = m_copies.cbegin(); it != m_copies.cend(); ++it) {
            if (it->bundleID == bundleID && isRunning(it.key())) {
                pids << it.key();
            }
        }
        return pids;
    }
    void terminate(qint64 pid) override {
        sent << QStringLiteral("TERM %1").arg(pid);
        Copy& copy = m_copies[pid];
        if (copy.quitsAfter && !copy.endsAt) {
            copy.endsAt = m_now() + *copy.quitsAfter;
        }
    }
    void forceTerminate(qint64 pid) override {
        sent << QStringLiteral("KILL %1").arg(pid);
        Copy& copy = m_copies[pid];
        if (!copy.survivesForce) {
            copy.endsAt = m_now();
        }
    }
    bool isRunning(qint64 pid) override {
        const auto it = m_copies.constFind(pid);
        return it != m_copies.cend() && (!it->endsAt || m_now() < *it->endsAt);
    }

    QStringList sent;

private:
    std::function<Clock::time_point()> m_now;
    QMap<qint64, Copy> m_copies;
};

} // namespace qv::test
