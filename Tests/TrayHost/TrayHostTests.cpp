// The real program on an X desktop whose tray host starts after it, as when the login copy starts
// beside the panel: the panel shows in a window of its own at first; once the tray host has taken its
// place, the mark appears in the tray and that window closes; when the host ends, the window comes
// back, and with a new host the mark returns. For both kinds of host: an XEmbed tray (trayer) and a
// panel with a StatusNotifier watcher (xfce4-panel). And a StatusNotifier watcher that hangs when the
// program starts: the panel is in its window until the watcher answers.
#include "MacMonitor/Sources/Display/MacText.h"
#include "Tests/Support/EndToEndRig.h"
#include "Tests/Support/EnglishTexts.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/XDisplayProbe.h"

#include <QDBusConnection>
#include <QDBusInterface>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Tray = EndToEndRig::Tray;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// The items the StatusNotifier watcher lists, by the process that serves each ("service" or
// "service/path" on the session bus).
QList<qint64> statusNotifierItemProcesses() {
    const QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("qv-tray-host-test"));
    QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService, bus);
    QList<qint64> processes;
    for (const QString& item : watcher.property("RegisteredStatusNotifierItems").toStringList()) {
        processes.append(EndToEndRig::busNameProcess(item.section(u'/', 0, 0)));
    }
    return processes;
}

class TrayHostRig : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = EndToEndRig::create();
        if (!made) {
            GTEST_SKIP() << "the end-to-end rig cannot run here: " << made.error().toStdString();
        }
        rig = std::move(*made);
        if (auto display = rig->startDisplay(); !display) {
            GTEST_SKIP() << "no X display for the program: " << display.error().toStdString();
        }
    }

    void TearDown() override {
        if (rig && HasFailure()) {
            std::cerr << "--- the program's output ---\n" << rig->log().toStdString() << "--- end ---\n";
        }
    }

    // The installed copy, as a person runs it, started on the rig's desktop: installed by the
    // build-tree copy, then started again by hand. Its process, or 0 after a failure was recorded.
    qint64 startInstalledCopy() {
        const qint64 buildCopy =
            rig->launch(EndToEndRig::developmentExecutable(), {QStringLiteral("--qv-install-now")});
        EXPECT_NE(buildCopy, 0);
        if (!spinUntil([&] { return rig->installedCopy().has_value(); }, 40s)) {
            ADD_FAILURE() << "no installed copy started";
            return 0;
        }
        if (!spinUntil([&] { return rig->hasEnded(buildCopy); }, 20s)) {
            ADD_FAILURE() << "the build-tree copy stayed";
            return 0;
        }
        rig->endProgram();
        rig->launch(rig->installedExecutable());
        if (!spinUntil([&] { return rig->installedCopy().has_value(); }, 20s)) {
            ADD_FAILURE() << "the installed copy did not start again";
            return 0;
        }
        return *rig->installedCopy();
    }

    // The program's windows shown on the desktop under its name: the panel's own window while there
    // is no tray, and the setup window, which stays open throughout (the copy is not paired).
    qsizetype titledWindows(qint64 pid) {
        qsizetype count = 0;
        for (const XDisplayProbe::Window& window : rig->displayProbe().windowsOf(pid)) {
            count +=
                window.viewable && !window.embedded && window.title == MacText::text("menu.title") ? 1 : 0;
        }
        return count;
    }

    EnglishTexts texts;
    std::unique_ptr<EndToEndRig> rig;
};

class TrayHostTest : public TrayHostRig, public ::testing::WithParamInterface<Tray> {
protected:
    // The mark in the tray: an item the watcher lists, or a window docked in the XEmbed tray.
    bool markInTray(qint64 pid) {
        if (GetParam() == Tray::statusNotifier) {
            return statusNotifierItemProcesses().contains(pid);
        }
        for (const XDisplayProbe::Window& window : rig->displayProbe().windowsOf(pid)) {
            if (window.viewable && window.embedded) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(TrayHostTest, MarkFollowsATrayHostThatStartsAfterTheProgramAndEnds) {
    ASSERT_TRUE(texts.loaded());
    // Started on a desktop whose tray is not there yet.
    const qint64 program = startInstalledCopy();
    ASSERT_NE(program, 0);
    // Without a tray the panel shows in a window of its own, beside the setup window.
    const auto panelWindowShown = [&] { return titledWindows(program) == 2; };
    const auto onlySetupWindowShown = [&] { return titledWindows(program) == 1; };
    ASSERT_TRUE(spinUntil(panelWindowShown, 30s)) << "windows shown: " << titledWindows(program);
    // The tray host comes a while later.
    spinFor(3s);
    ASSERT_TRUE(panelWindowShown());
    ASSERT_FALSE(markInTray(program));

    for (const char* round : {"first host", "host started again"}) {
        SCOPED_TRACE(round);
        auto host = rig->startTray(GetParam());
        if (!host) {
            GTEST_SKIP() << "no tray host: " << host.error().toStdString();
        }
        EXPECT_TRUE(spinUntil([&] { return markInTray(program) && onlySetupWindowShown(); }, 10s))
            << "the mark is in the tray: " << markInTray(program)
            << "; windows shown: " << titledWindows(program);

        // Without a host the panel is in its window again.
        rig->endTray(*host);
        EXPECT_TRUE(spinUntil(panelWindowShown, 10s))
            << "the panel's window came back when the tray host ended; windows shown: "
            << titledWindows(program);
        EXPECT_FALSE(markInTray(program));
    }
    EXPECT_FALSE(rig->hasEnded(program));
}

// A StatusNotifier watcher of the test's own, described as a real one is, that takes the items
// registered with it: by the process that registered each.
class StandInWatcher {
public:
    StandInWatcher()
        : m_server(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"))) {
        m_server.serve(
            kWatcherPath,
            [registered = m_registered](const QDBusMessage& call) -> std::optional<QDBusMessage> {
                if (call.member() != QStringLiteral("RegisterStatusNotifierItem")) {
                    return std::nullopt;
                }
                const std::lock_guard lock(registered->mutex);
                registered->senders.append(call.service());
                return call.createReply();
            },
            QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface>
)"));
        m_server.setProperties(kWatcherPath, kWatcherService,
                               {{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()},
                                {QStringLiteral("ProtocolVersion"), 0}},
                               false);
    }

    FakeBusServer& server() { return m_server; }
    bool takeName() { return m_server.isConnected() && m_server.ownName(kWatcherService); }

    QList<qint64> registeredProcesses() const {
        QStringList senders;
        {
            const std::lock_guard lock(m_registered->mutex);
            senders = m_registered->senders;
        }
        QList<qint64> processes;
        for (const QString& sender : senders) {
            processes.append(EndToEndRig::busNameProcess(sender));
        }
        return processes;
    }

private:
    static inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
    struct Registered {
        std::mutex mutex;
        QStringList senders;
    };
    std::shared_ptr<Registered> m_registered = std::make_shared<Registered>();
    FakeBusServer m_server;
};

// The program starts while the desktop's StatusNotifier watcher owns its name but answers nothing,
// as when the panel hangs: the panel shows in its own window as without a tray, and stays there
// past the time one question to the watcher is waited for. Once the watcher answers that its host is
// registered, the program's mark is registered with it and the panel's window closes.
TEST_F(TrayHostRig, PanelStaysInItsWindowUntilAWatcherThatHangsAnswers) {
    ASSERT_TRUE(texts.loaded());
    StandInWatcher watcher;
    ASSERT_TRUE(watcher.takeName());
    watcher.server().holdStill();
    const qint64 program = startInstalledCopy();
    ASSERT_NE(program, 0);
    ASSERT_TRUE(spinUntil([&] { return titledWindows(program) == 2; }, 30s))
        << "the panel's window did not show beside the setup window; windows shown: "
        << titledWindows(program);
    spinFor(7s);
    EXPECT_EQ(titledWindows(program), 2) << "the panel left its window while the watcher did not answer";

    watcher.server().answerAgain();
    EXPECT_TRUE(spinUntil(
        [&] { return watcher.registeredProcesses().contains(program) && titledWindows(program) == 1; }, 30s))
        << "the mark is registered with the watcher: " << watcher.registeredProcesses().contains(program)
        << "; windows shown: " << titledWindows(program);
    EXPECT_FALSE(rig->hasEnded(program));
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrayHostTest, ::testing::Values(Tray::xembed, Tray::statusNotifier),
                         [](const ::testing::TestParamInfo<Tray>& info) {
                             return info.param == Tray::xembed ? "XEmbedTray" : "StatusNotifierWatcher";
                         });

} // namespace
} // namespace qv::test
