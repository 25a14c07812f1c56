#pragma once

#include "Core/Async/StartTask.h"
#include "Core/Monitoring/Records/MonitorTime.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/FakePairingDeviceAPI.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace qv::test {

using namespace std::chrono_literals;
using Status = PairingPollResponse::Status;
using StepKind = MacSetupStep::Kind;

inline PairingPollResponse::Tracker tracker(std::optional<QString> place = QStringLiteral("Home")) {
    return PairingPollResponse::Tracker{QStringLiteral("monitor-7"), QStringLiteral("Kitchen Mac"),
                                        std::move(place)};
}

// A controller whose setup runs in virtual time against a fake pairing service. The poll loop
// runs (`runsOwnLoop`), opening setup asks for a code at once (`codeOnOpen`), and every code
// request takes a new secret "secret-1", "secret-2", ... The controller is made from `bundle` when
// first used, so a test can change the bundle and the stored settings before.
struct PairingRig : ControllerRig {
    explicit PairingRig(bool runsOwnLoop = true, bool codeOnOpen = true) {
        pairing = std::make_shared<FakePairingDeviceAPI>(clock, scheduler);
        bundle = deps(runsOwnLoop);
        bundle.pairing = pairing;
        bundle.codeOnOpen = codeOnOpen;
        bundle.computerName = [] { return QStringLiteral("  Test Computer\n"); };
        bundle.makeSecret = [secrets = secretsMade] { return QStringLiteral("secret-%1").arg(++*secrets); };
    }

    MacMonitorController& c() {
        if (!controller) {
            controller = std::make_unique<MacMonitorController>(bundle);
        }
        return *controller;
    }
    const MacSetupStep& step() { return *c().setupStep(); }

    // Starts a command the way a view does (posted, not awaited) and runs until idle.
    template <typename Command>
    void click(Command command) {
        startTask(std::move(command));
        runUntilIdle();
    }
    void getCode() {
        click([this] { return c().getCode(); });
    }

    // Opens setup and lets the code request answer (at once unless scripted otherwise).
    void openWithCode() {
        c().openSetup();
        runUntilIdle();
        ASSERT_TRUE(step().is(StepKind::code)) << "no code shown";
    }

    // Pairs completely: a code, then a ready answer at the first poll.
    void pair(std::optional<QString> place = QStringLiteral("Home"),
              QString token = QStringLiteral("token-1")) {
        pairing->scriptPoll(FakePairingDeviceAPI::ready(std::move(token), tracker(std::move(place))));
        openWithCode();
        advance(3s);
        ASSERT_TRUE(step().is(StepKind::done)) << "pairing did not complete";
    }

    std::size_t pollsFor(const QString& pairingId) const {
        std::size_t count = 0;
        for (const auto& call : pairing->pollCalls()) {
            count += call.request.pairingId == pairingId ? 1 : 0;
        }
        return count;
    }

    std::optional<QString> storedToken() const {
        const auto lookup = identity->token();
        return lookup ? *lookup : std::nullopt;
    }

    std::shared_ptr<FakePairingDeviceAPI> pairing;
    std::shared_ptr<int> secretsMade = std::make_shared<int>(0);
    MacMonitorDependencies bundle;
    std::unique_ptr<MacMonitorController> controller;
};

} // namespace qv::test
