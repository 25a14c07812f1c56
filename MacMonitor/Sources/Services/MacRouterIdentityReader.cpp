/*
 * Finds the router in use now. Local-network facts are read on a background thread, and the
 * gateway is looked up in the link-layer table. If it is absent there, one ping makes the kernel
 * resolve it before a second lookup. All system access goes through a Sources set, so tests can
 * replace each part.
 */
#include "MacMonitor/Sources/Services/MacRouterIdentityReader.h"

#include "Core/Diagnostics/Probe/MonitorPing.h"
#include "Core/Utilities/BackgroundCall.h"
#include "Core/Utilities/LANNetworkInfoReader.h"
#include "MacMonitor/Sources/Services/MacARP.h"

#include <QCoro/QCoroFuture>

namespace qv {

namespace {

QCoro::Task<std::optional<LANNetworkInfo>> readLanFacts() {
    co_return co_await startBackgroundCall([] { return LANNetworkInfoReader().current(); });
}

} // namespace

MacRouterIdentityReader::Sources MacRouterIdentityReader::liveSources() {
    return Sources{
        .lanFacts = [] { return readLanFacts(); },
        .hardwareAddress = [](const QString& ipv4) { return MacARP::hardwareAddress(ipv4); },
        .ping =
            [](QString host, qint64 count, double interval, quint32 interfaceIndex) {
                return MonitorPing::run(std::move(host), count, interval, interfaceIndex);
            },
    };
}

QCoro::Task<std::optional<RouterIdentity>> MacRouterIdentityReader::current() {
    co_return co_await current(liveSources());
}

QCoro::Task<std::optional<RouterIdentity>> MacRouterIdentityReader::current(Sources sources) {
    const std::optional<LANNetworkInfo> facts = co_await sources.lanFacts();
    // No facts, no gateway, or a gateway that is only whitespace all mean no router.
    if (!facts || !facts->gatewayIPAddress) {
        co_return std::nullopt;
    }
    const QString gateway = facts->gatewayIPAddress->trimmed();
    if (gateway.isEmpty()) {
        co_return std::nullopt;
    }
    RouterIdentity identity;
    identity.gateway = gateway;
    identity.subnet = facts->networkAddress + QLatin1Char('/') + QString::number(facts->prefixLength);
    identity.hardwareAddress = sources.hardwareAddress(gateway);
    if (identity.hardwareAddress) {
        co_return identity;
    }
    // Any packet to the gateway makes the kernel resolve it; the answer itself does not matter.
    co_await sources.ping(gateway, 1, 0.2, 0);
    // This is the second and last lookup; if it still fails, the identity is returned without a
    // hardware address.
    identity.hardwareAddress = sources.hardwareAddress(gateway);
    co_return identity;
}

} // namespace qv
