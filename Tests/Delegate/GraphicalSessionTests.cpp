/*
 * Checks the guard that stops the app where no graphical session can show windows. A table test
 * runs `mayHaveDisplay` over platform names and X11 and Wayland display values. Two further tests
 * start the built program as a child process, in a scrubbed environment with a temporary home. One
 * checks that without a usable display the program writes a single line to stderr and ends with
 * status 1. The other checks that a second launch, with a copy already running and no session bus,
 * names the running copy's pid, explains that the bus cannot be reached, and leaves while the
 * first copy carries on.
 */
#include "MacMonitor/Sources/Shell/MacGraphicalSession.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

namespace qv {
namespace {

TEST(GraphicalSession, ADisplayIsNeededOnlyByPlatformsThatShowWindows) {
    const struct {
        const char* platform;
        const char* x11;
        const char* wayland;
        bool mayHave;
    } rows[] = {
        {"", "", "", false},         {"", ":0", "", true},           {"", "", "wayland-0", true},
        {"xcb", "", "", false},      {"wayland;xcb", "", "", false}, {"wayland-egl", "", "wayland-1", true},
        {"offscreen", "", "", true}, {"minimal", "", "", true},      {"vnc:size=800x600", "", "", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacGraphicalSession::mayHaveDisplay(QString::fromLatin1(row.platform),
                                                      QString::fromLatin1(row.x11),
                                                      QString::fromLatin1(row.wayland)),
                  row.mayHave)
            << row.platform << " / " << row.x11 << " / " << row.wayland;
    }
}

// The application started as a person would from a text console: no display named, or one named
// that is not there. It says so in one line and ends with status 1, before touching anything else.
TEST(GraphicalSession, WithoutADisplayTheApplicationSaysSoInOneLineAndEndsWithStatusOne) {
    // A temporary home, so the child keeps its settings and data out of the real home.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const struct {
        const char* name;
        const char* display;
    } rows[] = {
        {"no display named", nullptr},
        {"a display that is not there", ":4093"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removes inherited display and bus settings so that only the row decides what the child
        // sees.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        if (row.display != nullptr) {
            environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(row.display));
            // Forces xcb so the named display is actually tried rather than some other platform
            // being chosen.
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QV_BUNDLE_DIR "/Contents/MacOS/QuorvaleMonitor"), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        // Stderr must hold exactly the one missing-session line and nothing more.
        EXPECT_EQ(errors, MacGraphicalSession::missingLine() + u'\n');
        EXPECT_TRUE(errors.contains(QStringLiteral("needs a graphical session")));
        EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
    }
}

// A second launch by the person while a copy runs, with no session bus to ask the running copy to
// show itself: it does not start a second monitor, and it says why it leaves.
TEST(GraphicalSession, ALaunchThatCannotReachTheRunningCopySaysWhyItLeaves) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display, and no session bus through which the second launch could reach the first.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QV_TRACKER_AGENT"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // The offscreen platform lets the first copy run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // The runtime directory also lives in the temporary home.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    const QString program = QStringLiteral(QV_BUNDLE_DIR "/Contents/MacOS/QuorvaleMonitor");

    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(program, {});
    ASSERT_TRUE(running.waitForStarted(10000));
    // Stops the first copy on every way out of the test, including a failed assertion.
    const auto stop = qScopeGuard([&] {
        running.terminate();
        if (!running.waitForFinished(5000)) {
            running.kill();
            running.waitForFinished(5000);
        }
    });
    // Give the first copy time to be found among this user's processes.
    QThread::msleep(1500);
    ASSERT_EQ(running.state(), QProcess::Running) << running.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 1);
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    // The message names the first copy's pid, so the second launch did find it.
    EXPECT_TRUE(errors.contains(QStringLiteral("already running (pid %1)").arg(running.processId())))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("the session bus cannot be reached"))) << errors.toStdString();
    EXPECT_EQ(running.state(), QProcess::Running) << "the running copy carries on";
}

} // namespace
} // namespace qv
