/*
 * Assembles the live dependency set the controller runs on. That set holds one HTTP client for
 * device and pairing calls, a JSON-file defaults store and a logind login manager shared by
 * several services, and reading buffers in the user's data folder. It also holds hooks for the
 * router, network, power, login item, clock, time zone and output. live() builds each shared
 * object once and hands the same instance to every service that uses it. keepAlive additionally
 * holds the login manager and the defaults, neither of which is otherwise stored on its own field
 * in the set.
 */
#include "MacMonitor/Sources/Controller/MacMonitorDependencies.h"

#include "Core/Async/LiveMonitorScheduler.h"
#include "Core/Diagnostics/SpeedTestService.h"
#include "Core/Monitoring/Client/MonitoringHTTPClient.h"
#include "Core/Monitoring/Engine/MonitorHomeNetwork.h"
#include "Core/Monitoring/Engine/MonitorProbe.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "Core/Monitoring/Identity/MonitorDeviceRole.h"
#include "Core/Utilities/NetworkPathMonitor.h"
#include "MacMonitor/Sources/Controller/MacLiveIdentity.h"
#include "MacMonitor/Sources/Services/MacComputer.h"
#include "MacMonitor/Sources/Services/MacDeviceSecret.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "MacMonitor/Sources/Services/MacLegacyLoginItem.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacLoginAgentService.h"
#include "MacMonitor/Sources/Services/MacLoginItem.h"
#include "MacMonitor/Sources/Services/MacMonitorConditions.h"
#include "MacMonitor/Sources/Services/MacNetworkWatcher.h"
#include "MacMonitor/Sources/Services/MacRouterIdentityReader.h"
#include "MacMonitor/Sources/Services/MacSleepHold.h"
#include "MacMonitor/Sources/Services/MacWorkspaceEvents.h"
#include "Platform/Linux/JsonFileUserDefaults.h"
#include "Platform/Linux/LogindLoginManager.h"
#include "Platform/MainBundle.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimeZone>

#include <chrono>
#include <cmath>

namespace qv {

namespace {

// Wraps the router read as a plain function, so MonitorHomeNetwork can take it by address.
QCoro::Task<std::optional<RouterIdentity>> readRouter() {
    co_return co_await MacRouterIdentityReader::current();
}

QCoro::Task<QString> currentNetworkType() {
    const NetworkPathMonitor monitor;
    co_return co_await monitor.currentNetworkTypeValue();
}

// Reads the router and discards the result. It serves as touchLocalNetwork before a pairing code
// is asked for.
QCoro::Task<> touchRouter() {
    (void)co_await MacRouterIdentityReader::current();
}

// A number drawn uniformly from [low, high] by the system's random generator.
double uniform(double low, double high) {
    // Equal or reversed bounds, and NaN bounds, all give low, since !(high > low) holds for each.
    // Example: uniform(2, 5) with a draw of 0.5 gives 3.5.
    if (!(high > low)) {
        return low;
    }
    return low + QRandomGenerator::system()->generateDouble() * (high - low);
}

} // namespace

MacMonitorDependencies MacMonitorDependencies::live() {
    MacMonitorDependencies deps;
    // The defaults and the login manager are passed to several services below.
    auto defaults = std::make_shared<JsonFileUserDefaults>(JsonFileUserDefaults::standardPath());
    auto loginManager = std::make_shared<LogindLoginManager>();

    // One client serves the device and the pairing operations. Its session: 20 s without progress,
    // 40 s for a whole exchange, no cache, no waiting for connectivity; the device token goes with
    // each call.
    auto client = std::make_shared<MonitoringHTTPClient>(MonitoringSessionSettings{});
    // The same client object fills both the device and the pairing roles.
    deps.device = client;
    deps.pairing = client;

    deps.identity = std::make_shared<MacLiveIdentity>(defaults);
    deps.homeNetwork =
        std::make_shared<MonitorHomeNetwork>(&readRouter, *defaults, MonitorDeviceRole::homeRouterKey());
    deps.probe = std::make_shared<MonitorProbe>(std::make_shared<SpeedTestService>(false));

    const auto support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty writable path is passed on as nullopt rather than as an empty folder name.
    const std::optional<QString> supportFolder =
        support.isEmpty() ? std::nullopt : std::optional<QString>(support);
    deps.buffer = std::make_shared<MonitorReadingBuffer>(MonitorReadingBuffer::defaultFileURL(supportFolder));
    // Held readings go to a file of their own, separate from the main buffer.
    deps.heldBuffer =
        std::make_shared<MonitorReadingBuffer>(MonitorReadingBuffer::heldFileURL(supportFolder));

    // conditions is kept in a local so that keepAwake can capture it below, both for its
    // plugged-in check and for its power supply.
    auto conditions = std::make_shared<MacMonitorConditions>();
    deps.conditions = conditions;
    deps.events = std::make_shared<MacWorkspaceEvents>(loginManager);
    deps.sleepHold = std::make_shared<MacSleepHold>(loginManager);
    deps.network = std::make_shared<MacNetworkWatcher>();

    MacLoginItem::Options loginOptions;
    // thisCopy gives an identity only when the main bundle path is known, and nullopt otherwise.
    loginOptions.thisCopy = []() -> std::optional<QString> {
        const auto bundle = MainBundle::path();
        return bundle ? MacLaunchAgent::copyIdentity(*bundle) : std::nullopt;
    };
    loginOptions.isAgentInstance = &MacLaunchAgent::isAgentInstance;
    loginOptions.openPlainCopy = &MacLaunchAgent::openPlainCopy;
    loginOptions.retryWait = 0.5;
    deps.loginItem = std::make_shared<MacLoginItem>(
        std::make_unique<MacLoginAgentService>(MacLoginAgentService::live()),
        std::make_unique<MacLegacyLoginItem>(MacLegacyLoginItem::live()), *defaults, loginOptions);

    deps.defaults = defaults;
    // Wall-clock time, truncated to milliseconds.
    deps.clock = [] {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    };
    deps.computerName = [] { return MacComputer::name(); };
    deps.makeSecret = [] { return MacDeviceSecret::make(); };
    deps.touchLocalNetwork = &touchRouter;
    deps.limits = MacMonitorLimits{};
    // runsOwnLoop lets pollLoop actually poll, and codeOnOpen makes openSetup ask for a code at
    // once.
    deps.runsOwnLoop = true;
    deps.codeOnOpen = true;
    deps.random = &uniform;

    deps.scheduler = std::make_shared<LiveMonitorScheduler>();
    deps.networkType = &currentNetworkType;
    // The plugged-in check asks the shared conditions object afresh on every call.
    deps.keepAwake = std::make_shared<MacKeepAwake>([conditions] { return conditions->isPluggedIn(); },
                                                    defaults, loginManager, conditions->powerSupply());
    deps.timeZone = [] { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); };
    deps.appVersion = [] { return MacComputer::appVersion(); };
    deps.lifecycleNote = [](const QString& line) { MacLifecycleLog::note(line); };
    // Each line goes to standard output and is flushed by Qt::endl.
    deps.printLine = [](const QString& line) {
        QTextStream out(stdout);
        out << line << Qt::endl;
    };
    // The set itself holds the login manager and the defaults, beside the services that share
    // them.
    deps.keepAlive.push_back(loginManager);
    deps.keepAlive.push_back(defaults);
    return deps;
}

} // namespace qv
