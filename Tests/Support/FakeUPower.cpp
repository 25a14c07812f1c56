/*
 * Publishes fake UPower and power-profiles-daemon objects through a FakeBusServer. Each
 * constructor serves its object paths and seeds their properties without announcing them. Only
 * then does it claim the well-known name, so the properties are in place by the time the name is
 * owned. Later setters rewrite properties through the server, announcing the change by default.
 */
#include "Tests/Support/FakeUPower.h"

namespace qv::test {

namespace {

const QString daemonPath = QStringLiteral("/org/freedesktop/UPower");
const QString displayPath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");

} // namespace

FakeUPower::FakeUPower(FakeBusServer& server)
    : m_server(server) {
    m_server.serve(daemonPath);
    m_server.serve(displayPath);
    // Defaults: on mains power, and a display device of type 0, not present, at 0 percent.
    setOnBattery(false, false);
    setDisplayDevice(0, false, 0.0, false);
    m_serving = m_server.ownName(QStringLiteral("org.freedesktop.UPower"));
}

void FakeUPower::setOnBattery(bool onBattery, bool announce) {
    m_server.setProperties(daemonPath, QStringLiteral("org.freedesktop.UPower"),
                           {{QStringLiteral("OnBattery"), onBattery}}, announce);
}

void FakeUPower::setDisplayDevice(uint type, bool present, double percentage, bool announce) {
    m_server.setProperties(displayPath, QStringLiteral("org.freedesktop.UPower.Device"),
                           {{QStringLiteral("Type"), type},
                            {QStringLiteral("IsPresent"), present},
                            {QStringLiteral("Percentage"), percentage}},
                           announce);
}

FakePowerProfiles::FakePowerProfiles(FakeBusServer& server, Name name)
    : m_server(server) {
    const bool current = name == Name::current;
    // The older name also serves the older path; in both cases the interface name equals the
    // service name.
    const QString service = current ? QStringLiteral("org.freedesktop.UPower.PowerProfiles")
                                    : QStringLiteral("net.hadess.PowerProfiles");
    m_path = current ? QStringLiteral("/org/freedesktop/UPower/PowerProfiles")
                     : QStringLiteral("/net/hadess/PowerProfiles");
    m_interface = service;
    m_server.serve(m_path);
    setActiveProfile(QStringLiteral("balanced"), false);
    // False here makes isServing() report that the name could not be owned.
    m_serving = m_server.ownName(service);
}

void FakePowerProfiles::setActiveProfile(const QString& profile, bool announce) {
    m_server.setProperties(m_path, m_interface, {{QStringLiteral("ActiveProfile"), profile}}, announce);
}

} // namespace qv::test
