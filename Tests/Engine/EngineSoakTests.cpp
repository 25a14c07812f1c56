#include "Tests/Engine/EngineRig.h"
#include "Tests/Engine/SoakLedger.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using Stall = FakeMonitorDeviceAPI::Stall;

// Eight simulated days: seven with faults at random (offline spells, one of 52 hours, 5xx, 429 with
// and without a retry time, stalled requests, server pauses, refused and unwritable events,
// undecodable answers, a service clock behind the computer's), nights asleep, and a quiet last day.
// At the end the service must hold every reading taken exactly once, except those the buffer's
// 48-hour and 3000-reading rules dropped.
TEST(EngineSoak, EightDaysOfRandomFaultsLoseNoReadingButWhatTheBufferRulesDrop) {
    EngineRig rig;
    std::mt19937 rng(20260302);
    auto uniform = [&rng](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng);
    };
    rig.fractionSource = [&] { return uniform(0, 1); };
    SoakLedger ledger;
    rig.probe->onReading = [&](const MonitorReading& reading) { ledger.taken.push_back(reading.takenAt); };

    // The plan, minute by minute.
    constexpr int days = 8;
    constexpr int minutes = days * 24 * 60;
    std::map<int, std::vector<std::function<void()>>> plan;
    std::map<QString, int> injected;
    auto at = [&](int minute, QString name, std::function<void()> action) {
        plan[minute].push_back([&injected, name, action = std::move(action)] {
            ++injected[name];
            action();
        });
    };
    const int faultDays = 7 * 24 * 60;
    // Offline spells, about three a day, and one that lasts 52 hours.
    for (int spell = 0; spell < 21; ++spell) {
        const int start = static_cast<int>(uniform(0, faultDays - 120));
        const int length = static_cast<int>(uniform(2, 90));
        at(start, QStringLiteral("offline spell"), [&rig, length] {
            rig.api->failUntil(rig.now() + std::chrono::minutes(length), MonitoringAPIError::offline());
        });
    }
    // The long spell begins while the engine runs (no one-off fault in the hours before it), so the
    // readings of its first hours are older than 48 hours when contact returns.
    const int longSpell = 2 * 24 * 60 + 180;
    at(longSpell, QStringLiteral("offline 52 h"),
       [&rig] { rig.api->failUntil(rig.now() + 52h, MonitoringAPIError::offline()); });
    // One-off faults, about one an hour.
    const auto disabled = QStringLiteral("MONITORING_DISABLED");
    for (int minute = 30; minute < faultDays; minute += static_cast<int>(uniform(20, 100))) {
        if (minute > longSpell - 4 * 60 && minute < longSpell + 53 * 60) {
            continue;
        }
        const auto endpoint = static_cast<Endpoint>(static_cast<int>(uniform(0, 2.999)));
        const int kind = static_cast<int>(uniform(0, 9.999));
        FakeMonitorDeviceAPI::Outcome outcome;
        QString name;
        switch (kind) {
        case 0:
            outcome = MonitoringAPIError::http(500), name = QStringLiteral("500");
            break;
        case 1:
            outcome = MonitoringAPIError::http(503, QStringLiteral("MAINTENANCE")),
            name = QStringLiteral("503");
            break;
        case 2:
            outcome = MonitoringAPIError::http(429), name = QStringLiteral("429");
            break;
        case 3:
            outcome = MonitoringAPIError::http(429, std::nullopt, static_cast<std::int64_t>(uniform(1, 900)));
            name = QStringLiteral("429 with retry time");
            break;
        case 4:
            outcome = Stall{std::chrono::milliseconds(static_cast<int>(uniform(5000, 120000)))};
            name = QStringLiteral("stall");
            break;
        case 5:
            outcome = MonitoringAPIError::http(503, disabled, static_cast<std::int64_t>(uniform(60, 7200)));
            name = QStringLiteral("server pause with retry time");
            break;
        case 6:
            outcome = MonitoringAPIError::http(503, disabled), name = QStringLiteral("server pause");
            break;
        case 7:
            outcome = MonitoringAPIError::decoding(), name = QStringLiteral("decoding");
            break;
        case 8:
            outcome = FakeMonitorDeviceAPI::OtherError{}, name = QStringLiteral("not writable");
            break;
        default:
            // A refused event is dropped for good; a refused batch would drop readings, which the
            // service only does for readings it cannot take, so batches are not refused here.
            outcome = MonitoringAPIError::http(400), name = QStringLiteral("400 on an event");
            break;
        }
        const auto target = kind == 9 ? Endpoint::state : endpoint;
        at(minute, name, [&rig, target, outcome] { rig.api->script(target, outcome); });
    }
    // The last day is quiet: faults scripted but not met yet are dropped.
    at(faultDays, QStringLiteral("quiet"), [&rig] { rig.api->clearScripts(); });
    // The service's clock runs behind for a while: the newest readings are "too far in the future".
    for (int spell = 0; spell < 10; ++spell) {
        const int start = static_cast<int>(uniform(0, faultDays - 60));
        at(start, QStringLiteral("service clock behind"), [&rig] { rig.api->futureTolerance = -10min; });
        at(start + 20, QStringLiteral("service clock back"), [&rig] { rig.api->futureTolerance = 5min; });
    }
    // Nights asleep: 23:30 to 07:00 (the run starts at 09:00).
    for (int day = 0; day < days; ++day) {
        const int evening = day * 24 * 60 + 14 * 60 + 30;
        at(evening, QStringLiteral("sleep"),
           [&rig] { rig.run(rig.engine->prepareForSleep(Event::goingToSleep, 5)); });
        at(evening + 7 * 60 + 30, QStringLiteral("wake"), [&rig] { rig.engine->resume(rig.now() - 5s); });
    }

    auto engine = rig.make();
    engine->start(true);
    rig.settle();
    for (int minute = 0; minute < minutes; ++minute) {
        if (const auto actions = plan.find(minute); actions != plan.end()) {
            for (const auto& action : actions->second) {
                action();
            }
        }
        // A stopped or low-battery engine would end the run early; a paused one is resumed by the plan,
        // and a server pause ends by its own retry.
        ASSERT_NE(engine->phase().value().kind(), Kind::stopped);
        rig.advance(1min);
    }

    for (const auto& call : rig.api->callsTo(Endpoint::readings)) {
        if (call.answered == true && !call.takenAt.isEmpty()) {
            ledger.answered.push_back({call.calledAt, call.takenAt.last()});
        }
    }
    int offered = 0;
    for (const auto& [takenAt, times] : rig.api->stored()) {
        ledger.delivered.insert(takenAt);
        offered += times;
    }
    const auto verdict = ledger.judge();

    std::cout << "soak: " << days << " simulated days, " << rig.api->calls().size() << " requests ("
              << rig.api->calls(Endpoint::readings) << " uploads, " << rig.api->calls(Endpoint::state)
              << " events, " << rig.api->calls(Endpoint::status) << " status)\n";
    std::cout << "soak faults:";
    for (const auto& [name, count] : injected) {
        std::cout << ' ' << name.toStdString() << '=' << count;
    }
    std::cout << "\nsoak readings: taken " << verdict.taken << ", held by the service " << verdict.delivered
              << ", dropped after 48 hours " << verdict.droppedByAge << ", dropped beyond 3000 "
              << verdict.droppedByCount << ", offered again as duplicates "
              << offered - ledger.delivered.size() << ", unexplained " << verdict.unexplained
              << ", left in the buffer " << rig.buffer->count() << '\n';

    EXPECT_EQ(verdict.unexplained, 0u) << verdict.examples.join(u' ').toStdString();
    EXPECT_EQ(verdict.unknownDelivered, 0u);
    EXPECT_EQ(verdict.taken, verdict.delivered + verdict.droppedByAge + verdict.droppedByCount);
    EXPECT_GT(verdict.droppedByAge, 0u); // the 52-hour spell did drop readings
    EXPECT_GT(verdict.delivered, 5000u);
    EXPECT_EQ(rig.buffer->count(), 0);
    EXPECT_EQ(engine->phase().value(), MonitorEngine::Phase::running());
}

} // namespace
} // namespace qv::test
