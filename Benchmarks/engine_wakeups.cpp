// How often the engine wakes per simulated hour in every place and temperature: at home, away,
// unsure of its place and with the service out of reach, cool and hot, and paused by the service.
// Runs in virtual time; a wake is one sleep of the loop (or of the pause-retry task) that ended.
//
// Each situation is reached as in a real run: the engine starts cool at home; a hot row turns hot
// after ten minutes and stays at home ten minutes more, so its hot contact is under way, before the
// place or the service changes. The wakes are counted over the second hour in that situation.

#include "Tests/Engine/EngineRig.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>

namespace qv::test {
namespace {

struct Scenario {
    const char* name;
    bool hot;
    // Changes the place or the service once the engine runs at home.
    void (*change)(EngineRig& rig);
};

struct Counted {
    int wakes = 0;
    int shortest = 1 << 30; // seconds between two wakes
};

void atHome(EngineRig&) {
}
void away(EngineRig& rig) {
    rig.home->now = EngineRig::otherRouter();
}
void unsure(EngineRig& rig) {
    rig.home->now.reset();
}
void offline(EngineRig& rig) {
    rig.api->failUntil(rig.now() + 4h, MonitoringAPIError::offline());
}
void pausedByService(EngineRig& rig) {
    // Every request refused while monitoring is disabled: the retries find it still disabled.
    rig.api->failUntil(rig.now() + 4h, MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED")));
}

// Moves virtual time sleep by sleep up to `span` later, counting the sleeps that ended.
Counted runFor(EngineRig& rig, std::chrono::hours span) {
    Counted counted;
    const auto end = rig.scheduler->now() + span;
    auto last = rig.scheduler->now();
    while (true) {
        const auto next = rig.scheduler->nextWake();
        if (!next || *next > end) {
            break;
        }
        rig.scheduler->advanceTo(*next);
        ++counted.wakes;
        const auto gap = std::chrono::duration_cast<std::chrono::seconds>(*next - last).count();
        if (counted.wakes > 1) {
            counted.shortest = std::min<int>(counted.shortest, static_cast<int>(gap));
        }
        last = *next;
    }
    rig.scheduler->advanceTo(end);
    return counted;
}

Counted measure(const Scenario& scenario) {
    EngineRig rig;
    rig.home->home = EngineRig::homeRouter();
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    if (scenario.hot) {
        rig.advance(std::chrono::minutes(10));
        rig.conditions->hot = true;
        rig.advance(std::chrono::minutes(10));
    }
    scenario.change(rig);
    runFor(rig, std::chrono::hours(1));
    return runFor(rig, std::chrono::hours(1));
}

} // namespace
} // namespace qv::test

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    using namespace qv::test;
    const std::array<Scenario, 8> scenarios{{
        {"home", false, atHome},
        {"hot home", true, atHome},
        {"hot away", true, away},
        {"hot unsure", true, unsure},
        {"offline", false, offline},
        {"hot offline", true, offline},
        {"away", false, away},
        {"paused", false, pausedByService},
    }};
    std::array<int, 8> wakes{};
    for (std::size_t index = 0; index < scenarios.size(); ++index) {
        const auto counted = measure(scenarios[index]);
        wakes[index] = counted.wakes;
        std::printf("%s: %d wakes in the second hour, shortest gap %d s\n", scenarios[index].name,
                    counted.wakes, counted.wakes > 1 ? counted.shortest : 3600);
    }
    std::printf("engine wakes per hour: home %d, hot home %d, hot away %d, hot unsure %d, offline %d, "
                "hot offline %d, away %d, paused %d\n",
                wakes[0], wakes[1], wakes[2], wakes[3], wakes[4], wakes[5], wakes[6], wakes[7]);
    return 0;
}
