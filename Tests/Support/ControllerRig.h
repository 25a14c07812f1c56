/*
 * Builds a MacMonitorController for tests out of fakes that all share one VirtualMonitorScheduler,
 * so time moves only when a test calls advance or runUntilIdle. The constructor makes each
 * dependency once and keeps it in a public shared_ptr field, so a test can reach into a fake
 * before or after make(). deps() copies those pointers into a MacMonitorDependencies bundle, so
 * every controller made from one rig shares the same fakes. The token helpers change the fake
 * secret stores and then refresh the live identity. RecordingUserDefaults wraps the in-memory
 * defaults to count the writes of each key.
 */
#pragma once

#include "Core/Async/VirtualMonitorScheduler.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "MacMonitor/Sources/Controller/MacMonitorController.h"
#include "Platform/UserDefaults.h"
#include "Tests/Support/FakeHomeNetworkChecker.h"
#include "Tests/Support/FakeLoginItem.h"
#include "Tests/Support/FakeLoginManager.h"
#include "Tests/Support/FakeMonitorConditions.h"
#include "Tests/Support/FakeMonitorDeviceAPI.h"
#include "Tests/Support/FakeMonitorProbe.h"
#include "Tests/Support/FakeNetworkWatching.h"
#include "Tests/Support/FakeSecretStore.h"
#include "Tests/Support/FakeSystemEventSource.h"

#include <QStringList>

#include <chrono>
#include <map>
#include <memory>

namespace qv::test {

// Defaults in memory that count the writes (and removals) of each key.
class RecordingUserDefaults : public InMemoryUserDefaults {
public:
    // The write is counted before it is passed on, so it counts even when the in-memory store
    // reports a failure.
    bool setValue(const QString& key, const DefaultsValue& value) override {
        ++writes[key];
        return InMemoryUserDefaults::setValue(key, value);
    }
    // A removal counts as a write of the key too, so writesOf gives the total of both.
    bool remove(const QString& key) override {
        ++writes[key];
        return InMemoryUserDefaults::remove(key);
    }
    // Uses find rather than operator[], so asking about an unknown key returns 0 without adding an
    // entry for it.
    int writesOf(const QString& key) const {
        const auto found = writes.find(key);
        return found == writes.end() ? 0 : found->second;
    }
    std::map<QString, int> writes;
};

// A controller in virtual time with fakes for every service. The clock follows the virtual
// scheduler from 2026-03-02T09:00:00Z. The identity is the live one over two fake secret stores, so
// `storeToken` pairs the computer. Lifecycle lines and standard-output lines are collected.
struct ControllerRig {
    ControllerRig() {
        scheduler = std::make_shared<VirtualMonitorScheduler>();
        start = *MonitorTime::parse(QStringLiteral("2026-03-02T09:00:00Z"));
        // The clock adds the scheduler's time since its epoch to the fixed start, in milliseconds:
        // when the scheduler is 5 s past its epoch, the clock gives start plus 5000 ms. Capturing
        // the shared_ptr by value keeps the scheduler alive for as long as any copy of the clock
        // exists.
        clock = [scheduler = scheduler, start = start] {
            return start +
                   std::chrono::duration_cast<std::chrono::milliseconds>(scheduler->now().time_since_epoch());
        };
        // The fake API reads the same virtual clock and scheduler, so its timings move with
        // advance().
        api = std::make_shared<FakeMonitorDeviceAPI>(clock, scheduler);
        probe = std::make_shared<FakeMonitorProbe>(scheduler);
        // Two separate buffers, so readings in one never show up in the other.
        buffer = std::make_shared<MonitorReadingBuffer>(std::nullopt);
        heldBuffer = std::make_shared<MonitorReadingBuffer>(std::nullopt);
        conditions = std::make_shared<FakeMonitorConditions>();
        defaults = std::make_shared<RecordingUserDefaults>();
        // The launch-time preparation has run: no token of an earlier install is waiting to go.
        defaults->setBoolean(MonitorDeviceRole::installMarkerKey(), true);
        home = std::make_shared<FakeHomeNetworkChecker>();
        // The fake home checker starts by reporting homeRouter(), the identity tests can compare
        // against.
        home->now = homeRouter();
        modern = std::make_shared<FakeSecretStore>();
        legacy = std::make_shared<FakeSecretStore>();
        // The live identity reads both fake stores and the defaults; the stores stay in fields so
        // the helpers below can change them from outside.
        identity = std::make_shared<MacLiveIdentity>(modern, legacy, defaults);
        events = std::make_shared<FakeSystemEventSource>();
        network = std::make_shared<FakeNetworkWatching>();
        loginItem = std::make_shared<FakeLoginItem>();
        loginManager = std::make_shared<FakeLoginManager>();
        sleepHold = std::make_shared<MacSleepHold>(loginManager);
        // Both lists are shared with the lambdas in deps(), so lines appended by any controller
        // show up here even after the bundle has been copied.
        lifecycle = std::make_shared<QStringList>();
        printed = std::make_shared<QStringList>();
    }

    // The bundle; `runsOwnLoop` false keeps the engine's loop and housekeeping timer off.
    MacMonitorDependencies deps(bool runsOwnLoop = false) const {
        MacMonitorDependencies d;
        d.device = api;
        d.identity = identity;
        d.homeNetwork = home;
        d.probe = probe;
        d.buffer = buffer;
        d.heldBuffer = heldBuffer;
        d.conditions = conditions;
        d.events = events;
        d.sleepHold = sleepHold;
        d.network = network;
        d.loginItem = loginItem;
        d.defaults = defaults;
        d.clock = clock;
        // A fixed computer name, secret, network type, time zone and version keep the controller's
        // output the same on every run.
        d.computerName = [] { return QStringLiteral("Test Computer"); };
        d.makeSecret = [] { return QStringLiteral("secret-0123456789"); };
        // Finishes at once without touching anything.
        d.touchLocalNetwork = []() -> QCoro::Task<> { co_return; };
        d.runsOwnLoop = runsOwnLoop;
        d.codeOnOpen = false;
        // Always returns the lower bound it is given, so every randomized value is fixed and
        // repeatable.
        d.random = [](double low, double) { return low; };
        d.scheduler = scheduler;
        d.networkType = []() -> QCoro::Task<QString> { co_return QStringLiteral("ethernet"); };
        d.timeZone = [] { return QStringLiteral("Europe/Berlin"); };
        d.appVersion = [] { return std::optional<QString>(QStringLiteral("1.0.0")); };
        d.lifecycleNote = [lines = lifecycle](const QString& line) { lines->append(line); };
        d.printLine = [lines = printed](const QString& line) { lines->append(line); };
        return d;
    }

    // Each call makes a new controller over the same fakes and recording lists.
    std::unique_ptr<MacMonitorController> make(bool runsOwnLoop = false) {
        return std::make_unique<MacMonitorController>(deps(runsOwnLoop));
    }

    // Each change of the stores from outside is followed by a read, as the identity's next read
    // (before the engine's next request) would find it.
    void storeToken(const QString& token = QStringLiteral("device-token")) {
        // The token goes into the modern store only; the legacy store stays as it was.
        modern->put(MonitorTokenStore::service(), MonitorTokenStore::account(), token.toUtf8());
        identity->refresh();
    }
    // Removes the token from both stores. The results are ignored, since having no token there is
    // the goal either way.
    void dropToken() {
        (void)modern->remove(MonitorTokenStore::service(), MonitorTokenStore::account());
        (void)legacy->remove(MonitorTokenStore::service(), MonitorTokenStore::account());
        identity->refresh();
    }
    void setStoreUnavailable(bool unavailable) {
        // Both stores are switched together, so neither can answer while the other is unavailable.
        modern->unavailable = unavailable;
        legacy->unavailable = unavailable;
        identity->refresh();
    }

    static RouterIdentity homeRouter() {
        return RouterIdentity{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.0/24"),
                              QStringLiteral("aa:bb:cc:dd:ee:ff")};
    }

    // Reads the same clock the controller was given.
    Date now() const { return clock(); }
    void advance(std::chrono::milliseconds step) { scheduler->advance(step); }
    void runUntilIdle() { scheduler->runUntilIdle(); }

    std::shared_ptr<VirtualMonitorScheduler> scheduler;
    Date start{};
    std::function<Date()> clock;
    std::shared_ptr<FakeMonitorDeviceAPI> api;
    std::shared_ptr<FakeMonitorProbe> probe;
    std::shared_ptr<MonitorReadingBuffer> buffer;
    std::shared_ptr<MonitorReadingBuffer> heldBuffer;
    std::shared_ptr<FakeMonitorConditions> conditions;
    std::shared_ptr<RecordingUserDefaults> defaults;
    std::shared_ptr<FakeHomeNetworkChecker> home;
    std::shared_ptr<FakeSecretStore> modern;
    std::shared_ptr<FakeSecretStore> legacy;
    std::shared_ptr<MacLiveIdentity> identity;
    std::shared_ptr<FakeSystemEventSource> events;
    std::shared_ptr<FakeNetworkWatching> network;
    std::shared_ptr<FakeLoginItem> loginItem;
    std::shared_ptr<FakeLoginManager> loginManager;
    std::shared_ptr<MacSleepHold> sleepHold;
    std::shared_ptr<QStringList> lifecycle;
    std::shared_ptr<QStringList> printed;
};

} // namespace qv::test
