#include "Tests/Support/RouterNetwork.h"

namespace qv::test {

// Many test processes build namespaces at the same moment; now and then one of `ip`'s steps loses
// a race with another process (a link briefly not found), so a failed build is retried from scratch.
std::expected<std::unique_ptr<RouterNetwork>, QString> RouterNetwork::create() {
    auto made = createOnce();
    for (int attempt = 1; !made && attempt < 3; ++attempt) {
        made = createOnce();
    }
    return made;
}

std::expected<std::unique_ptr<RouterNetwork>, QString> RouterNetwork::createOnce() {
    std::unique_ptr<RouterNetwork> network(new RouterNetwork());
    auto home = NetworkNamespace::create(QStringLiteral("home"));
    if (!home) {
        return std::unexpected(home.error());
    }
    network->m_home = std::move(*home);
    auto router = NetworkNamespace::create(QStringLiteral("router"));
    if (!router) {
        return std::unexpected(router.error());
    }
    network->m_router = std::move(*router);

    const QString link = network->homeLink();
    if (auto joined = NetworkNamespace::connect(
            *network->m_home, link, network->homeAddress() + QStringLiteral("/24"), *network->m_router, link,
            network->routerAddress() + QStringLiteral("/24"));
        !joined) {
        return std::unexpected(joined.error());
    }
    if (auto routed = network->m_home->setDefaultRoute(network->routerAddress()); !routed) {
        return std::unexpected(routed.error());
    }
    const auto index = network->m_home->interfaceIndex(link);
    if (!index) {
        return std::unexpected(QStringLiteral("link %1 missing in %2").arg(link, network->m_home->name()));
    }
    network->m_homeLinkIndex = *index;
    return network;
}

} // namespace qv::test
