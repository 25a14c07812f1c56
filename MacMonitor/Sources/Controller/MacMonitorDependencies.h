#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"
#include "MacMonitor/Sources/Controller/MacMonitorLimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class MacKeepAwake;
class MacLoginItemControlling;
class MacMonitorIdentity;
class MacNetworkWatching;
class MacSleepHold;
class MacSystemEventSource;
class MonitorConditions;
class MonitorDeviceAPI;
class MonitorHomeNetworkChecking;
class MonitorPairingDeviceAPI;
class MonitorProbing;
class MonitorReadingBuffer;
class MonitorScheduler;
class UserDefaults;

// Every service the controller and the engine it creates need. `live()` builds the bundle the
// running application uses; tests fill the fields with fakes. Every field may be set.
struct MacMonitorDependencies {
    // The device operations of the monitoring service.
    std::shared_ptr<MonitorDeviceAPI> device;
    // Its pairing operations: in the live bundle the same client object as `device`.
    std::shared_ptr<MonitorPairingDeviceAPI> pairing;
    // The stored device token, registering and forgetting the device.
    std::shared_ptr<MacMonitorIdentity> identity;
    std::shared_ptr<MonitorHomeNetworkChecking> homeNetwork;
    std::shared_ptr<MonitorProbing> probe;
    // The main reading buffer and the buffer of readings held while the place is unsure.
    std::shared_ptr<MonitorReadingBuffer> buffer;
    std::shared_ptr<MonitorReadingBuffer> heldBuffer;
    std::shared_ptr<MonitorConditions> conditions;
    // The system's events; not started until the controller launches.
    std::shared_ptr<MacSystemEventSource> events;
    // Holds off sleep and power-off; may be absent.
    std::shared_ptr<MacSleepHold> sleepHold;
    std::shared_ptr<MacNetworkWatching> network;
    std::shared_ptr<MacLoginItemControlling> loginItem;
    std::shared_ptr<UserDefaults> defaults;
    // The current date.
    std::function<Date()> clock;
    // The computer's name as the service is told it when pairing.
    std::function<QString()> computerName;
    // A new device secret for one pairing code.
    std::function<QString()> makeSecret;
    // Reaches into the local network once (one read of the current router, its answer dropped);
    // resumes on the main thread.
    std::function<QCoro::Task<>()> touchLocalNetwork;
    MacMonitorLimits limits;
    // The engine runs its own loop and the controller its housekeeping timer.
    bool runsOwnLoop = true;
    // Opening the setup window asks for a pairing code at once.
    bool codeOnOpen = true;
    // A number drawn uniformly from the closed range [low, high].
    std::function<double(double low, double high)> random;

    // --- What the controller reaches besides the services above.
    // Every wait of the controller and of its engine.
    std::shared_ptr<MonitorScheduler> scheduler;
    // The kind of network the current path uses ("wifi", "ethernet", "cellular", "unknown").
    std::function<QCoro::Task<QString>()> networkType;
    // Keeps the computer awake while plugged in and monitoring; may be absent.
    std::shared_ptr<MacKeepAwake> keepAwake;
    // The identifier of the system's time zone (an IANA name; empty when unknown).
    std::function<QString()> timeZone;
    // The application's short version; absent when unknown.
    std::function<std::optional<QString>()> appVersion;
    // Writes one lifecycle line.
    std::function<void(const QString&)> lifecycleNote;
    // Writes one line to standard output.
    std::function<void(const QString&)> printLine;
    // Objects the services above refer to without owning them; kept for the life of the bundle.
    std::vector<std::shared_ptr<void>> keepAlive;

    // The bundle of the running application. Starts nothing: the controller's launch does.
    static MacMonitorDependencies live();
};

} // namespace qv
