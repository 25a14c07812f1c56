// How often the engine's loop wakes in one simulated hour, in five situations: at home, hot, with
// the service out of reach, away from home, and paused by the service. Runs in virtual time; a wake
// is one sleep of the loop (or of the pause-retry task) that ended.

#include "Tests/Engine/EngineRig.h"

#include <QCoreApplication>

#include <cstdio>

namespace qv::test {
namespace {

struct Counted {
    int wakes = 0;
    int shortest = 1 << 30; // seconds between two wakes
};

Counted runHour(const char* scenario) {
    EngineRig rig;
    const std::string_view name(scenario);
    if (name == "hot") {
        rig.conditions->hot = true;
    } else if (name == "offline") {
        rig.api->failUntil(rig.now() + 2h, MonitoringAPIError::offline());
    } else if (name == "away") {
        rig.home->home = EngineRig::homeRouter();
        rig.home->now = EngineRig::otherRouter();
    } else if (name == "paused") {
        rig.api->script(Endpoint::status,
                        MonitoringAPIError::http(503, QStringLiteral("MONITORING_DISABLED"), 7200));
    }
    auto engine = rig.make();
    engine->start(false);
    rig.settle();
    // Count the wakes: each time virtual time moves to a pending sleep's end.
    Counted counted;
    const auto end = rig.scheduler->now() + std::chrono::hours(1);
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
    return counted;
}

} // namespace
} // namespace qv::test

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const char* scenarios[] = {"home", "hot", "offline", "away", "paused"};
    int wakes[5] = {};
    for (int index = 0; index < 5; ++index) {
        const auto counted = qv::test::runHour(scenarios[index]);
        wakes[index] = counted.wakes;
        std::printf("%s: %d wakes in one hour, shortest gap %d s\n", scenarios[index], counted.wakes,
                    counted.wakes > 1 ? counted.shortest : 3600);
    }
    std::printf("engine wakes per hour: home %d, hot %d, offline %d, away %d, paused %d\n", wakes[0],
                wakes[1], wakes[2], wakes[3], wakes[4]);
    return 0;
}
