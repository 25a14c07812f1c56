/*
 * Checks the names read over a private message bus. With no hostname service on the bus there is
 * no pretty name, and the computer name falls back to the clipped kernel host name. Once a fake
 * server owns the service name and serves its object, the PrettyHostname property becomes both the
 * pretty name and the computer name.
 */
#include "MacMonitor/Sources/Services/MacComputer.h"
#include "Platform/ComputerName.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSysInfo>

namespace qv {
namespace {

TEST(HostnamedComputerName, ReadsThePrettyNameAndFallsBackToTheHostName) {
    auto bus = test::PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    test::FakeBusServer server((*bus)->address());
    ASSERT_TRUE(server.isConnected());
    HostnamedComputerName names((*bus)->connect(), 2000);

    // No hostnamed on the bus: no pretty name, the kernel's host name.
    EXPECT_EQ(names.prettyName(), std::nullopt);
    EXPECT_EQ(MacComputer::name(names), MacComputer::clipped(QSysInfo::machineHostName()));

    const QString path = QStringLiteral("/org/freedesktop/hostname1");
    const QString interface = QStringLiteral("org.freedesktop.hostname1");
    // Owning the service's well-known name sends the reader's later queries to the fake server,
    // which answers for this object path and interface.
    ASSERT_TRUE(server.ownName(interface));
    server.serve(path);
    server.setProperties(path, interface,
                         {{QStringLiteral("PrettyHostname"), QStringLiteral("Anna's Laptop")}}, false);
    EXPECT_EQ(names.prettyName(), QStringLiteral("Anna's Laptop"));
    EXPECT_EQ(MacComputer::name(names), QStringLiteral("Anna's Laptop"));

    // hostnamed answers an empty text when no pretty name is set.
    server.setProperties(path, interface, {{QStringLiteral("PrettyHostname"), QString()}}, false);
    // An empty property counts as no pretty name at all, not as an empty one.
    EXPECT_EQ(names.prettyName(), std::nullopt);
}

} // namespace
} // namespace qv
