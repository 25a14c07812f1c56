/*
 * Checks MacLoginAgentService against a fake systemd user manager on a private D-Bus bus. The
 * fixture starts the bus and a fake server on it, and each test adds a FakeSystemdManager that
 * records every method call; the service writes its unit from a template into a temporary folder,
 * then enables, reloads and starts it, while status() reads the unit file state. Tests cover the
 * call sequence, the state mapping, an absent manager, manager errors passed to the caller and
 * inputs refused before any call.
 */
#include "MacMonitor/Sources/Services/MacLoginAgentService.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/FakeSystemdManager.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace qv {
namespace {

using Status = MacAppService::Status;

// The unit name the fake manager sees in every recorded call.
const QString unit = QStringLiteral("com.Quorvale.Orlenta.MacMonitor.agent.service");
// Joined to QV_BUNDLE_DIR by string-literal concatenation, so that macro must expand to a string
// literal.
const QString templatePath =
    QStringLiteral(QV_BUNDLE_DIR "/Contents/Resources/com.Quorvale.Orlenta.MacMonitor.agent.service.in");
// A path containing a space, which the unit file has to quote.
const QString executable =
    QStringLiteral("/opt/Quorvale Internet Monitor.app/Contents/MacOS/QuorvaleMonitor");

class LoginAgentService : public testing::Test {
protected:
    // The fake server is built on the bus address, so the bus must start first; without a private
    // bus the test is skipped.
    void SetUp() override {
        auto bus = test::PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
        m_bus = std::move(*bus);
        m_server = std::make_unique<test::FakeBusServer>(m_bus->address());
        ASSERT_TRUE(m_server->isConnected());
        ASSERT_TRUE(m_folder.isValid());
    }

    // Each call builds a new service over a new connection; the program and template can be
    // swapped to test refusals.
    MacLoginAgentService service(const QString& program = executable,
                                 const QString& templateFile = templatePath) {
        return MacLoginAgentService(SystemdUserManager(m_bus->connect(), 5000), unitFolder(), templateFile,
                                    program);
    }
    // Inside the temporary folder, so the tests never write to the real user unit directory.
    QString unitFolder() const { return m_folder.filePath(QStringLiteral("systemd/user")); }
    QString unitFile() const { return unitFolder() + u'/' + unit; }

    // Declared before m_server, so the server is destroyed while the bus still exists.
    std::unique_ptr<test::PrivateBus> m_bus;
    std::unique_ptr<test::FakeBusServer> m_server;
    QTemporaryDir m_folder;
};

TEST_F(LoginAgentService, RegisterWritesEnablesReloadsAndStartsThenUnregisterDisablesAndStops) {
    test::FakeSystemdManager manager(*m_server);
    ASSERT_TRUE(manager.isServing());
    auto agent = service();
    // status() itself asks GetUnitFileState, which is the first recorded call.
    EXPECT_EQ(agent.status(), Status::notRegistered);

    ASSERT_TRUE(agent.registerService());
    EXPECT_EQ(agent.status(), Status::enabled);
    QFile file(unitFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The executable is written quoted, so its space stays inside one argument.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExecStart=\"") + executable + QStringLiteral("\"\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nEnvironment=QV_TRACKER_AGENT=1\n")));

    ASSERT_TRUE(agent.unregisterService());
    EXPECT_EQ(agent.status(), Status::notRegistered);
    // Unregistering leaves the unit file in place.
    EXPECT_TRUE(QFile::exists(unitFile()));
    // registerService makes the Enable, Reload and Start calls and unregisterService the Disable
    // and Stop calls; each GetUnitFileState comes from a status() check between them.
    EXPECT_EQ(manager.calls(), (QStringList{
                                   QStringLiteral("GetUnitFileState ") + unit,
                                   QStringLiteral("EnableUnitFiles ") + unit + QStringLiteral(" false true"),
                                   QStringLiteral("Reload"),
                                   QStringLiteral("StartUnit ") + unit + QStringLiteral(" replace"),
                                   QStringLiteral("GetUnitFileState ") + unit,
                                   QStringLiteral("DisableUnitFiles ") + unit + QStringLiteral(" false"),
                                   QStringLiteral("StopUnit ") + unit + QStringLiteral(" replace"),
                                   QStringLiteral("GetUnitFileState ") + unit,
                               }));
}

TEST_F(LoginAgentService, StatusReadsOnlyEnabledAsEnabled) {
    test::FakeSystemdManager manager(*m_server);
    auto agent = service();
    // enabled-runtime also counts as enabled; every other state is notRegistered.
    for (const auto& [state, status] :
         std::vector<std::pair<QString, Status>>{{QStringLiteral("enabled"), Status::enabled},
                                                 {QStringLiteral("enabled-runtime"), Status::enabled},
                                                 {QStringLiteral("disabled"), Status::notRegistered},
                                                 {QStringLiteral("masked"), Status::notRegistered},
                                                 {QStringLiteral("static"), Status::notRegistered}}) {
        manager.setUnitFileState(unit, state);
        EXPECT_EQ(agent.status(), status) << state.toStdString();
    }
}

TEST_F(LoginAgentService, WithoutAServiceManagerTheAgentIsNotFound) {
    // No FakeSystemdManager serves on this bus.
    auto agent = service();
    EXPECT_EQ(agent.status(), Status::notFound);
    const auto registered = agent.registerService();
    ASSERT_FALSE(registered);
    // Enabling is the first manager call to fail when nothing answers.
    EXPECT_TRUE(registered.error().startsWith(u"the login agent could not be enabled"))
        << registered.error().toStdString();

    // A connection to a bus name that does not exist also gives notFound.
    MacLoginAgentService unconnected(SystemdUserManager(QDBusConnection(QStringLiteral("qv-no-such-bus"))),
                                     unitFolder(), templatePath, executable);
    EXPECT_EQ(unconnected.status(), Status::notFound);
}

TEST_F(LoginAgentService, FailuresGoToTheCaller) {
    test::FakeSystemdManager manager(*m_server);
    // The manager's error message, not its error name, ends up in the returned text after a fixed
    // prefix.
    manager.fail(QStringLiteral("StartUnit"), QStringLiteral("org.freedesktop.systemd1.BadUnitSetting"),
                 QStringLiteral("bad setting"));
    manager.fail(QStringLiteral("StopUnit"), QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                 QStringLiteral("not loaded"));
    auto agent = service();
    const auto registered = agent.registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), QStringLiteral("the login agent could not be started: bad setting"));
    // Stopping a unit the manager never loaded is not a failure.
    EXPECT_TRUE(agent.unregisterService());

    // A failed disable does fail unregistering, unlike the failed stop before it.
    manager.fail(QStringLiteral("DisableUnitFiles"),
                 QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("denied"));
    const auto unregistered = agent.unregisterService();
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error(), QStringLiteral("the login agent could not be disabled: denied"));
}

TEST_F(LoginAgentService, AnUnfitPathOrAMissingTemplateStopsBeforeTheManager) {
    test::FakeSystemdManager manager(*m_server);
    // A newline in the program path would add a line such as ExecStartPre to the unit, so
    // registering refuses it.
    auto broken = service(QStringLiteral("/opt/odd\nExecStartPre=/bin/evil/x"));
    EXPECT_FALSE(broken.registerService());
    auto untemplated = service(executable, m_folder.filePath(QStringLiteral("missing.in")));
    EXPECT_FALSE(untemplated.registerService());
    // Neither refused attempt writes the unit file or calls the manager.
    EXPECT_FALSE(QFile::exists(unitFile()));
    EXPECT_TRUE(manager.calls().isEmpty());
}

} // namespace
} // namespace qv
