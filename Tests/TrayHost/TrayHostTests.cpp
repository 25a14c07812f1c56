// The real program on an X desktop whose tray host starts after it, as when the login copy starts
// beside the panel: the panel shows in a window of its own at first; once the tray host has taken its
// place, the mark appears in the tray and that window closes; when the host ends, the window comes
// back, and with a new host the mark returns. For both kinds of host: an XEmbed tray (trayer) and a
// panel with a StatusNotifier watcher (xfce4-panel).
#include "MacMonitor/Sources/Display/MacText.h"
#include "Tests/Support/EndToEndRig.h"
#include "Tests/Support/EnglishTexts.h"
#include "Tests/Support/PrivateBus.h"
#include "Tests/Support/XDisplayProbe.h"

#include <QDBusConnection>
#include <QDBusInterface>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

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

class TrayHostTest : public ::testing::TestWithParam<Tray> {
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

    EnglishTexts texts;
    std::unique_ptr<EndToEndRig> rig;
};

TEST_P(TrayHostTest, MarkFollowsATrayHostThatStartsAfterTheProgramAndEnds) {
    ASSERT_TRUE(texts.loaded());
    // The installed copy, as a person runs it, started on a desktop whose tray is not there yet.
    const qint64 buildCopy =
        rig->launch(EndToEndRig::developmentExecutable(), {QStringLiteral("--qv-install-now")});
    ASSERT_NE(buildCopy, 0);
    ASSERT_TRUE(spinUntil([&] { return rig->installedCopy().has_value(); }, 40s))
        << "no installed copy started";
    ASSERT_TRUE(spinUntil([&] { return rig->hasEnded(buildCopy); }, 20s)) << "the build-tree copy stayed";
    rig->endProgram();
    rig->launch(rig->installedExecutable());
    ASSERT_TRUE(spinUntil([&] { return rig->installedCopy().has_value(); }, 20s));
    const qint64 program = *rig->installedCopy();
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

INSTANTIATE_TEST_SUITE_P(Hosts, TrayHostTest, ::testing::Values(Tray::xembed, Tray::statusNotifier),
                         [](const ::testing::TestParamInfo<Tray>& info) {
                             return info.param == Tray::xembed ? "XEmbedTray" : "StatusNotifierWatcher";
                         });

} // namespace
} // namespace qv::test
