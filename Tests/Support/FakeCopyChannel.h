/*
 * Stands in for the cross-copy channel in memory. Outgoing calls append a line to `sent` in call
 * order, and registered handlers are kept so the test can fire them by hand with deliver and
 * deliverLaunch.
 */
#pragma once

#include "Platform/CopyChannel.h"

#include <QHash>
#include <QStringList>

namespace qv::test {

// A channel in memory: records what this copy sends into `sent` ("post NAME", "launch PID",
// "activate PID", "reopen PID"); the test delivers arrivals with `deliver` and `deliverLaunch`.
class FakeCopyChannel : public CopyChannel {
public:
    void post(const QString& name) override { sent << QStringLiteral("post ") + name; }
    void observe(const QString& name, std::function<void()> handler) override {
        // Holds one handler per name; observing the same name again replaces the earlier handler.
        m_handlers.insert(name, handler);
    }
    void announceLaunch(const Launch& launch) override {
        sent << QStringLiteral("launch %1").arg(launch.pid);
        announced.push_back(launch);
    }
    void observeLaunches(std::function<void(const Launch&)> handler) override {
        m_onLaunch = std::move(handler);
    }
    bool activate(qint64 pid) override {
        sent << QStringLiteral("activate %1").arg(pid);
        // The call is recorded even when `reachable` is false.
        return reachable;
    }
    bool reopen(qint64 pid) override {
        sent << QStringLiteral("reopen %1").arg(pid);
        return reachable;
    }
    void onActivate(std::function<void()> handler) override { m_onActivate = std::move(handler); }
    void onReopen(std::function<void()> handler) override { m_onReopen = std::move(handler); }

    // An unknown name reads as an empty function, so this gives false.
    bool isObserving(const QString& name) const { return static_cast<bool>(m_handlers.value(name)); }
    bool isObservingLaunches() const { return static_cast<bool>(m_onLaunch); }
    void deliver(const QString& name) {
        // Names that nobody observes are ignored.
        if (const auto handler = m_handlers.value(name)) {
            handler();
        }
    }
    void deliverLaunch(const Launch& launch) {
        if (m_onLaunch) {
            m_onLaunch(launch);
        }
    }

    QStringList sent;
    // Keeps the whole Launch, while `sent` holds only its pid.
    std::vector<Launch> announced;
    bool reachable = true;

private:
    QHash<QString, std::function<void()>> m_handlers;
    std::function<void(const Launch&)> m_onLaunch;
    std::function<void()> m_onActivate;
    std::function<void()> m_onReopen;
};

} // namespace qv::test
