/*
 * Turns the current LAN facts into the measured local network of one reading. `current` runs
 * `measure` on a background thread, because reading the facts and looking up the interface's index
 * and kind touch the system, then hands the result to `fromFacts`, which holds every decision and
 * can be called with given facts.
 */
#include "Core/Utilities/MonitorLAN.h"

#include "Core/Utilities/BackgroundCall.h"

#include <QCoro/QCoroFuture>

#include <net/if.h>

namespace qv {

namespace {

// What `measure` found: `index` stays 0 and `interface` empty when no facts were read or the
// interface name has no index.
struct MeasuredFacts {
    std::optional<LANNetworkInfo> facts;
    std::uint32_t index = 0;
    std::optional<NetworkInterface> interface;
};

// Returns right after reading when there are no facts; otherwise if_nametoindex gives 0 for an
// unknown name, and only a non-zero index gets an interface with its kind.
MeasuredFacts measure(const NetworkPathMonitor& pathMonitor) {
    MeasuredFacts measured;
    measured.facts = LANNetworkInfoReader(pathMonitor).current();
    if (!measured.facts) {
        return measured;
    }
    const QByteArray name = measured.facts->interfaceName.toUtf8();
    measured.index = if_nametoindex(name.constData());
    if (measured.index != 0) {
        measured.interface = NetworkInterface{measured.facts->interfaceName, measured.index,
                                              pathMonitor.interfaceKind(measured.facts->interfaceName)};
    }
    return measured;
}

} // namespace

QCoro::Task<std::optional<MonitorLAN>> MonitorLAN::current(QString networkType,
                                                           NetworkPathMonitor pathMonitor) {
    const MeasuredFacts measured =
        co_await startBackgroundCall([pathMonitor = std::move(pathMonitor)] { return measure(pathMonitor); });
    co_return fromFacts(networkType, measured.facts, measured.index, measured.interface);
}

std::optional<MonitorLAN> MonitorLAN::fromFacts(const QString& networkType,
                                                const std::optional<LANNetworkInfo>& facts,
                                                std::uint32_t index,
                                                const std::optional<NetworkInterface>& interface) {
    if (!facts) {
        return std::nullopt;
    }
    // Any other type goes on only with a gateway: "unknown" with a gateway passes, "unknown"
    // without one gives nothing.
    if (networkType != u"wifi" && networkType != u"ethernet" && !facts->gatewayIPAddress) {
        return std::nullopt;
    }
    if (index == 0) {
        return std::nullopt;
    }
    // A missing interface does not block the result; only one known to be cellular does.
    if (interface && interface->kind == InterfaceKind::cellular) {
        return std::nullopt;
    }
    return MonitorLAN{facts->interfaceName, index, facts->gatewayIPAddress, interface};
}

} // namespace qv
