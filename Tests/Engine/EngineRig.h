/*
 * Builds one MonitorEngine wired to fakes and a virtual scheduler, and exposes some of the
 * engine's internal operations to tests. Time comes from VirtualMonitorScheduler: advance moves it
 * and runs due work, settle runs everything due at the current instant, and run starts a
 * coroutine, settles and returns a Started holding its result. make copies the rig's shared fakes
 * into Dependencies. Its lambdas capture the rig and read fields such as tokenUnavailable, token,
 * randomFraction and networkType at call time, so tests can change them mid-run.
 */
#pragma once

#include "Core/Async/VirtualMonitorScheduler.h"
#include "Core/Monitoring/Engine/MonitorEngine.h"
#include "Core/Monitoring/Engine/MonitorEngineTime.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeHomeNetworkChecker.h"
#include "Tests/Support/FakeMonitorConditions.h"
#include "Tests/Support/FakeMonitorDeviceAPI.h"
#include "Tests/Support/FakeMonitorProbe.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

// Dereferences the parsed result without a check, so the text must be a date MonitorTime can
// parse.
inline Date dateAt(const char* text) {
    return *MonitorTime::parse(QString::fromLatin1(text));
}

// Reaches the engine's internal operations for tests.
} // namespace qv::test

namespace qv {
// Static pass-throughs to engine operations, plus setters that write schedule fields and the start
// time directly. Tests use them to set up a state without stepping through it.
struct MonitorEngineTestAccess {
    static void queue(MonitorEngine& engine, MonitorStateEvent event, Date at) { engine.queue(event, at); }
    static QCoro::Task<> flush(MonitorEngine& engine, bool beforeLeaving) {
        return engine.flush(beforeLeaving);
    }
    static QCoro::Task<> checkStatus(MonitorEngine& engine) { return engine.checkStatus(); }
    static void apply(MonitorEngine& engine, const MonitorDeviceStatus& status) {
        // Applies a status answer with nullopt as the second argument.
        engine.apply(status, std::nullopt);
    }
    static void setLastStatusCheckAt(MonitorEngine& engine, std::optional<Date> at) {
        engine.m_schedule.lastStatusCheckAt = at;
    }
    static void setLastHeardAt(MonitorEngine& engine, std::optional<Date> at) {
        engine.m_schedule.lastHeardAt = at;
    }
    static void setLastReadingAt(MonitorEngine& engine, std::optional<Date> at) {
        engine.m_schedule.lastReadingAt = at;
    }
    static void setStartedAt(MonitorEngine& engine, std::optional<Date> at) { engine.m_startedAt = at; }
    static void setReconnecting(MonitorEngine& engine, bool value) { engine.setReconnecting(value); }
    static bool speedAllowed(MonitorEngine& engine, Date now, bool onWifi) {
        return engine.speedAllowed(now, onWifi);
    }
    static void setUploadNotBefore(MonitorEngine& engine, std::optional<Date> at) {
        engine.setUploadNotBefore(at);
    }
};
} // namespace qv

namespace qv::test {

using Access = MonitorEngineTestAccess;
using Endpoint = FakeMonitorDeviceAPI::Endpoint;
using Kind = MonitorEngine::Phase::Kind;

// Keeps the result of an operation started from the test body; the operation runs in virtual
// time as the rig advances.
template <typename T>
struct Started {
    // Shared so the Started returned by run sees the value written when the awaited task finishes,
    // possibly during a later advance.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    bool done() const { return result->has_value(); }
};

namespace detail {
template <typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) {
    // Stores the task's value in the shared optional only after it completes; until then done() is
    // false.
    result->emplace(co_await std::move(task));
}
inline QCoro::Task<> keepVoid(QCoro::Task<> task, std::shared_ptr<std::optional<bool>> result) {
    co_await std::move(task);
    // A void task has no value, so true marks completion and lets done() work the same way.
    result->emplace(true);
}
} // namespace detail

// One engine in virtual time with fakes for everything around it. The clock follows the virtual
// scheduler from 2026-03-02T09:00:00Z, shifted by `clockStep` (a wall clock set back or forward);
// `random` returns `randomFraction` of each range (recorded).
struct EngineRig {
    // By default the engine runs its own loop and a home network checker that sees the home
    // router.
    explicit EngineRig(bool runsOwnLoop = true, bool withHomeNetwork = true) {
        scheduler = std::make_shared<VirtualMonitorScheduler>();
        start = dateAt("2026-03-02T09:00:00Z");
        // The wall clock is start plus clockStep plus the scheduler's elapsed time in ms. After
        // advance(90s) with clockStep at minus one hour, it reads start plus 90 s minus one hour.
        clock = [this] {
            return start + clockStep +
                   std::chrono::duration_cast<std::chrono::milliseconds>(scheduler->now().time_since_epoch());
        };
        api = std::make_shared<FakeMonitorDeviceAPI>(clock, scheduler);
        probe = std::make_shared<FakeMonitorProbe>(scheduler);
        buffer = std::make_shared<MonitorReadingBuffer>(std::nullopt);
        held = std::make_shared<MonitorReadingBuffer>(std::nullopt);
        conditions = std::make_shared<FakeMonitorConditions>();
        defaults = std::make_shared<InMemoryUserDefaults>();
        // Without a home network the checker stays null, and make passes null to the engine.
        if (withHomeNetwork) {
            home = std::make_shared<FakeHomeNetworkChecker>();
            home->now = homeRouter();
        }
        this->runsOwnLoop = runsOwnLoop;
    }

    static RouterIdentity homeRouter() {
        return RouterIdentity{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.0/24"),
                              QStringLiteral("aa:bb:cc:dd:ee:ff")};
    }
    static RouterIdentity otherRouter() {
        return RouterIdentity{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.0/24"),
                              QStringLiteral("11:22:33:44:55:66")};
    }

    // Also stores the engine in the rig's engine member, so the rig keeps it alive until that is
    // reset as well.
    std::shared_ptr<MonitorEngine> make() {
        MonitorEngine::Dependencies d;
        d.api = api;
        d.probe = probe;
        d.buffer = buffer;
        d.conditions = conditions;
        d.clock = clock;
        // Counts every read. It fails with TokenStoreUnavailable while tokenUnavailable is set,
        // otherwise returns token, which may be empty.
        d.tokenProvider = [this]() -> MonitorTokenLookup {
            ++tokenReads;
            if (tokenUnavailable) {
                return std::unexpected(TokenStoreUnavailable{});
            }
            return token;
        };
        d.onForget = [this] { ++forgetCalls; };
        d.defaults = defaults;
        d.homeNetwork = home;
        d.heldBuffer = held;
        d.runsOwnLoop = runsOwnLoop;
        // Records every requested range. The fraction comes from fractionSource if set, else
        // randomFraction, and a queued value in fractions overrides both for one draw. With range
        // 0..30 and 0.5 it returns 15.
        d.random = [this](double low, double high) {
            ranges.emplace_back(low, high);
            double fraction = fractionSource ? fractionSource() : randomFraction;
            if (!fractions.empty()) {
                fraction = fractions.front();
                fractions.pop_front();
            }
            return low + fraction * (high - low);
        };
        d.scheduler = scheduler;
        // Reads networkType at each call, so changing it affects the next lookup.
        d.networkType = [this]() -> QCoro::Task<QString> { co_return QString(networkType); };
        engine = MonitorEngine::create(std::move(d));
        return engine;
    }

    Date now() const { return clock(); }
    // Sets the wall clock back (negative) or forward; waits keep their monotonic length.
    void stepClock(std::chrono::milliseconds by) { clockStep += by; }
    void advance(std::chrono::milliseconds step) { scheduler->advance(step); }
    // Fails the test and returns if runUntilIdle reports false.
    void settle() { ASSERT_TRUE(scheduler->runUntilIdle()); }

    // Starts an operation and runs the loop until nothing is left to do at this instant.
    Started<bool> run(QCoro::Task<> task) {
        Started<bool> started;
        detail::keepVoid(std::move(task), started.result);
        settle();
        return started;
    }
    template <typename T>
    Started<T> run(QCoro::Task<T> task) {
        Started<T> started;
        detail::keep<T>(std::move(task), started.result);
        settle();
        return started;
    }

    MonitorReading reading(Date at) const {
        MonitorReading r;
        // Floors to the minute, so two readings within one minute share takenAt.
        r.takenAt = MonitorTime::string(std::chrono::floor<std::chrono::minutes>(at)).value();
        r.routerReachable = true;
        r.internetReachable = true;
        return r;
    }
    // Saves `count` readings one minute apart, ending a minute before now.
    void saveReadings(int count, MonitorReadingBuffer* into = nullptr) {
        std::vector<MonitorReading> readings;
        // Oldest first: count 3 gives now minus 3, 2 and 1 minutes. All are appended to the main
        // buffer unless another is given.
        for (int i = count; i >= 1; --i) {
            readings.push_back(reading(now() - std::chrono::minutes(i)));
        }
        (into ? into : buffer.get())->append(readings, now());
    }

    std::shared_ptr<VirtualMonitorScheduler> scheduler;
    Date start;
    std::chrono::milliseconds clockStep{0};
    std::function<Date()> clock;
    std::shared_ptr<FakeMonitorDeviceAPI> api;
    std::shared_ptr<FakeMonitorProbe> probe;
    std::shared_ptr<MonitorReadingBuffer> buffer;
    std::shared_ptr<MonitorReadingBuffer> held;
    std::shared_ptr<FakeMonitorConditions> conditions;
    std::shared_ptr<InMemoryUserDefaults> defaults;
    std::shared_ptr<FakeHomeNetworkChecker> home;
    std::shared_ptr<MonitorEngine> engine;
    bool runsOwnLoop = true;

    // Resetting it makes the provider return an empty token, which the pause retry case treats as
    // removal.
    std::optional<QString> token = QStringLiteral("device-token");
    bool tokenUnavailable = false;
    int tokenReads = 0;
    int forgetCalls = 0;
    double randomFraction = 0.5;
    std::deque<double> fractions;
    // When set, every draw takes its fraction from here (a seeded generator in a soak).
    std::function<double()> fractionSource;
    std::vector<std::pair<double, double>> ranges;
    QString networkType = QStringLiteral("wifi");
};

// Returns fractional seconds, negative when to is earlier than from.
inline double secondsBetween(Date from, Date to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace qv::test
