// scripts/run-monitor, as a person runs it from a text console: it says that a graphical session
// is needed before it installs or builds anything.
#include "MacMonitor/Sources/Shell/MacGraphicalSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Programs the run command would use to install and build, each leaving a mark when run.
void writeRecordingStubs(const QTemporaryDir& stubs) {
    for (const char* name : {"apt-get", "sudo", "dpkg-query", "cmake", "ninja", "ccache", "ctest"}) {
        const QString path = stubs.filePath(QString::fromLatin1(name));
        QFile stub(path);
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran-$(basename \"$0\")\"\nexit 1\n");
        stub.close();
        ASSERT_TRUE(
            stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
}

QStringList marks(const QTemporaryDir& stubs) {
    return QDir(stubs.path()).entryList({QStringLiteral("ran-*")}, QDir::Files);
}

TEST(RunMonitor, WithoutADisplayItSaysSoFirstAndEndsWithStatusOne) {
    const struct {
        const char* name;
        const char* platform; // nullptr: unset
        bool needsDisplay;
    } rows[] = {
        {"the toolkit's default", nullptr, true},
        {"X11", "xcb", true},
        {"Wayland, then X11", "wayland;xcb", true},
        {"offscreen, which needs no display", "offscreen", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir stubs;
        ASSERT_TRUE(stubs.isValid());
        writeRecordingStubs(stubs);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (row.platform != nullptr) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(row.platform));
        }
        environment.insert(QStringLiteral("PATH"),
                           stubs.path() + u':' + environment.value(QStringLiteral("PATH")));

        QProcess command;
        command.setProcessEnvironment(environment);
        command.setStandardInputFile(QProcess::nullDevice());
        command.start(QStringLiteral(QV_SOURCE_DIR "/scripts/run-monitor"), {});
        ASSERT_TRUE(command.waitForStarted(5000));
        ASSERT_TRUE(command.waitForFinished(60000)) << "the run command went on";
        const QString errors = QString::fromUtf8(command.readAllStandardError());
        if (row.needsDisplay) {
            EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(command.exitCode(), 1);
            EXPECT_EQ(errors, MacGraphicalSession::missingLine() + u'\n');
            EXPECT_TRUE(command.readAllStandardOutput().isEmpty());
            EXPECT_TRUE(marks(stubs).isEmpty()) << marks(stubs).join(u' ').toStdString();
        } else {
            // Past the check it goes on to install: the stubs see that, and their failure ends it.
            EXPECT_NE(command.exitCode(), 0);
            EXPECT_FALSE(errors.contains(QStringLiteral("graphical session"))) << errors.toStdString();
            EXPECT_TRUE(marks(stubs).contains(QStringLiteral("ran-dpkg-query"))) << errors.toStdString();
        }
    }
}

} // namespace
} // namespace qv::test
