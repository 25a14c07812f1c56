#pragma once

#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace qv::test {

// A home network that a test sets directly: `home` is the remembered router, `now` the current
// one. Counts the calls. `whileReading`, when set, is awaited inside current() before it answers
// (the answer is `now` as it is then), so a test can act while the read is suspended.
class FakeHomeNetworkChecker : public MonitorHomeNetworkChecking {
public:
    std::optional<RouterIdentity> home;
    std::optional<RouterIdentity> now;
    std::function<QCoro::Task<void>()> whileReading;
    int currentCalls = 0;
    int rememberCalls = 0;
    int forgetCalls = 0;

    std::optional<RouterIdentity> remembered() const override { return home; }

    QCoro::Task<std::optional<RouterIdentity>> current() override {
        ++currentCalls;
        if (whileReading) {
            const auto wait = whileReading;
            co_await wait();
        }
        // A copy: GCC 12 moves a member named in co_return out of the object.
        std::optional<RouterIdentity> answer = now;
        co_return answer;
    }

    void remember(const RouterIdentity& identity) override {
        ++rememberCalls;
        home = identity;
    }

    void forget() override {
        ++forgetCalls;
        home.reset();
    }
};

} // namespace qv::test
