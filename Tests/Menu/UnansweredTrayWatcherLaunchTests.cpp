#include "MacMonitor/Sources/Shell/MacMenuBarExtra.h"
#include "MacMonitor/Sources/Shell/MacMenuBarIcon.h"
#include "MacMonitor/Sources/Shell/MacTrayHosts.h"
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"
#include "Tests/Support/ControllerRig.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/LoopGaps.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace qv::test {
namespace {

const QString kWatcherService = u"org.kde.StatusNotifierWatcher"_s;
const QString kWatcherPath = u"/StatusNotifierWatcher"_s;

// Ends this process: status 0, or 1 after printing what did not hold. No destructor runs, so the
// private bus is ended here.
[[noreturn]] void leave(std::unique_ptr<PrivateBus>& bus, const QString& why = {}) {
    bus.reset();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
    }
    std::_Exit(why.isEmpty() ? 0 : 1);
}

// The program starts on a desktop whose StatusNotifier watcher owns its name on the session bus but
// answers nothing (its panel hangs). The tray is decided when the watcher answers: the loop serves a
// 20 ms timer on time all along, past the time one question is waited for; meanwhile the panel is in
// its own window as on a desktop without a tray, and opening the program again shows it. Once the
// watcher answers that its host is registered, the tray's hosts say so; when it leaves, they say
// there is none.
[[noreturn]] void launchWhileTheWatcherDoesNotAnswer() {
    auto started = PrivateBus::start();
    std::unique_ptr<PrivateBus> bus = started ? std::move(*started) : nullptr;
    if (!bus) {
        leave(bus, u"no private session bus: %1"_s.arg(started.error()));
    }
    const auto check = [&bus](bool holds, const QString& why) {
        if (!holds) {
            leave(bus, why);
        }
    };
    // The session bus of this process, first reached below.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
    FakeBusServer watcher(bus->address());
    check(watcher.isConnected() && watcher.ownName(kWatcherService), u"the watcher did not take its name"_s);
    watcher.serve(kWatcherPath);
    watcher.setProperties(kWatcherPath, kWatcherService,
                          {{u"IsStatusNotifierHostRegistered"_s, true},
                           {u"RegisteredStatusNotifierItems"_s, QStringList()},
                           {u"ProtocolVersion"_s, 0}},
                          false);
    check(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService).value(),
          u"the session bus of this process is not the private one"_s);
    watcher.holdStill();

    ControllerRig rig;
    auto controller = rig.make();
    MacMenuBinding binding = MacMenuBinding::to(*controller);
    binding.quit = [] {};

    LoopGaps gaps;
    // As the program starts: the tray's place is made at once, and put in place once the launch
    // knows whether this computer is paired.
    MacMenuBarExtra extra(std::move(binding));
    MacTrayHosts hosts;
    bool placed = false;
    controller->prepareForLaunch([&] {
        extra.start();
        placed = true;
    });
    check(spinUntil([&] { return placed; }, 20s), u"the extra was never put in place"_s);

    const auto checkNoTray = [&](const QString& when) {
        check(extra.host() == MacMenuBarExtra::Host::window && !MacTrayPresence::inTray() &&
                  extra.icon().trayIcon() == nullptr,
              u"%1: the extra is not in its window as without a tray"_s.arg(when));
        check(!hosts.statusNotifier() && !hosts.statusNotifierKnown(),
              u"%1: the watcher that did not answer was taken as answered"_s.arg(when));
    };
    checkNoTray(u"at start"_s);
    check(extra.panelWindow().isVisible(), u"the panel's window did not show at start"_s);
    // Past the time one question to the watcher is waited for, and the question asked again.
    spinFor(7s);
    checkNoTray(u"while the watcher does not answer"_s);
    extra.panelWindow().close();
    extra.reopened();
    check(extra.panelWindow().isVisible(), u"opening the program again did not show the panel"_s);
    const qint64 longestGap = gaps.longest();
    check(longestGap < 1000,
          u"the loop stood still for %1 ms while the watcher did not answer"_s.arg(longestGap));

    watcher.answerAgain();
    check(spinUntil([&] { return hosts.statusNotifier(); }, 20s),
          u"the host the watcher answered with was never taken as there"_s);
    check(watcher.releaseName(kWatcherService), u"the watcher did not give up its name"_s);
    check(spinUntil([&] { return !hosts.statusNotifier(); }, 10s),
          u"the host was still taken as there after the watcher left"_s);
    check(gaps.longest() < 1000, u"the loop stood still once the watcher answered"_s);
    leave(bus);
}

// Run in a fresh process: a process keeps the session bus it first reached.
TEST(UnansweredTrayWatcherLaunchDeathTest, TheLoopRunsAndThePanelIsInItsWindowUntilTheWatcherAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) {
        GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus)";
    }
    EXPECT_EXIT(launchWhileTheWatcherDoesNotAnswer(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace qv::test
