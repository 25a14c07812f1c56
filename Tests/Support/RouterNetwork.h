#pragma once

#include "Tests/Support/NetworkNamespace.h"

#include <expected>
#include <memory>

namespace qv::test {

// A test's own small network: a "home" namespace (where the code under test runs, see
// NetworkNamespace::enter) joined by a veth pair to a "router" namespace that is its default
// gateway. The router answers pings until told otherwise; it does not forward, so an address
// routed through it that nobody holds (`silentAddress`) swallows every packet.
//
//   home  qv0 10.77.0.2/24  <-- veth -->  qv0 10.77.0.1/24  router
//
// Addresses repeat across tests without harm: each network lives only in its own namespaces.
class RouterNetwork {
public:
    static std::expected<std::unique_ptr<RouterNetwork>, QString> create();

    NetworkNamespace& home() { return *m_home; }
    NetworkNamespace& router() { return *m_router; }

    // The home end of the veth pair and its index inside the home namespace.
    QString homeLink() const { return QStringLiteral("qv0"); }
    unsigned homeLinkIndex() const { return m_homeLinkIndex; }

    QString homeAddress() const { return QStringLiteral("10.77.0.2"); }
    QString routerAddress() const { return QStringLiteral("10.77.0.1"); }
    QString silentAddress() const { return QStringLiteral("10.77.1.9"); }

private:
    static std::expected<std::unique_ptr<RouterNetwork>, QString> createOnce();
    RouterNetwork() = default;

    std::unique_ptr<NetworkNamespace> m_home;
    std::unique_ptr<NetworkNamespace> m_router;
    unsigned m_homeLinkIndex = 0;
};

} // namespace qv::test
