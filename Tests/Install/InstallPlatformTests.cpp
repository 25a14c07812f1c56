#include "Platform/BundleLauncher.h"
#include "Platform/DetachedProcess.h"
#include "Platform/DiskImages.h"
#include "Platform/DownloadMarks.h"
#include "Platform/FileTree.h"
#include "Platform/RunningCopies.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

TEST(InstallPlatform, TreeCopyKeepsLinksAndModesAndRefusesOddItems) {
    QTemporaryDir root;
    const QString from = root.path() + QStringLiteral("/from");
    ASSERT_TRUE(test::writeFile(from + QStringLiteral("/bin/tool"), "#!/bin/sh\n"));
    ASSERT_TRUE(test::writeFile(from + QStringLiteral("/name with \"quotes\"\nand a break"), "x"));
    ASSERT_EQ(::chmod(native(from + QStringLiteral("/bin/tool")).constData(), 0750), 0);
    ASSERT_EQ(::symlink("/etc/hostname", native(from + QStringLiteral("/outside")).constData()), 0);
    ASSERT_EQ(::symlink("bin", native(from + QStringLiteral("/folder-link")).constData()), 0);

    ASSERT_TRUE(FileTree::copy(from, root.path() + QStringLiteral("/to")));

    EXPECT_EQ(test::treeContents(root.path() + QStringLiteral("/to")), test::treeContents(from));
    struct stat info {};
    ASSERT_EQ(::stat(native(root.path() + QStringLiteral("/to/bin/tool")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    ASSERT_EQ(::lstat(native(root.path() + QStringLiteral("/to/outside")).constData(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    EXPECT_FALSE(FileTree::copy(from, root.path() + QStringLiteral("/to"))) << "the target exists";
    ASSERT_EQ(::mkfifo(native(from + QStringLiteral("/pipe")).constData(), 0600), 0);
    EXPECT_FALSE(FileTree::copy(from, root.path() + QStringLiteral("/again")));

    EXPECT_FALSE(FileTree::move(root.path() + QStringLiteral("/from"), root.path() + QStringLiteral("/to")));
    EXPECT_TRUE(FileTree::move(root.path() + QStringLiteral("/to"), root.path() + QStringLiteral("/moved")));
    EXPECT_TRUE(FileTree::remove(root.path() + QStringLiteral("/moved")));
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/moved")));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc/hostname")));
}

TEST(InstallPlatform, DownloadMarksGoWithoutFollowingLinks) {
    QTemporaryDir root;
    QTemporaryDir outside;
    const QString bundle = root.path() + QStringLiteral("/A.app");
    const QString inner = bundle + QStringLiteral("/Contents/file");
    const QString target = outside.path() + QStringLiteral("/kept");
    ASSERT_TRUE(test::writeFile(inner, "x"));
    ASSERT_TRUE(test::writeFile(target, "y"));
    ASSERT_EQ(
        ::symlink(native(target).constData(), native(bundle + QStringLiteral("/Contents/link")).constData()),
        0);
    for (const QString& path : {bundle, inner, target}) {
        for (const char* name : {"user.xdg.origin.url", "user.xdg.referrer.url"}) {
            if (::setxattr(native(path).constData(), name, "https://x", 9, 0) != 0) {
                GTEST_SKIP() << "this file system keeps no user extended attributes";
            }
        }
    }

    DownloadMarks::clear(bundle);

    for (const QString& path : {bundle, inner}) {
        EXPECT_LT(::getxattr(native(path).constData(), "user.xdg.origin.url", nullptr, 0), 0);
        EXPECT_LT(::getxattr(native(path).constData(), "user.xdg.referrer.url", nullptr, 0), 0);
    }
    EXPECT_EQ(::getxattr(native(target).constData(), "user.xdg.origin.url", nullptr, 0), 9)
        << "behind a link";
}

TEST(InstallPlatform, LoopDiskImagesReadTheMountTableAndDetachThroughTheTool) {
    QTemporaryDir root;
    const QString volume = root.path() + QStringLiteral("/media/Quorvale \"Disk\"");
    ASSERT_TRUE(QDir().mkpath(volume + QStringLiteral("/A.app")));
    const QByteArray escapedVolume = native(volume).replace(' ', "\\040");
    const QString sysBlock = root.path() + QStringLiteral("/sys");
    ASSERT_TRUE(test::writeFile(sysBlock + QStringLiteral("/loop7/loop/backing_file"), "/home/a/Q.img\n"));
    const QString table = root.path() + QStringLiteral("/mountinfo");
    ASSERT_TRUE(test::writeFile(table, "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                                       "40 22 7:7 / " +
                                           escapedVolume +
                                           " ro,nosuid shared:9 - iso9660 /dev/loop7 ro\n"
                                           "41 22 7:8 / /media/gone ro - iso9660 /dev/loop8 ro\n"
                                           "42 22 0:5 / /media/usb ro - vfat /dev/sdb1 ro\n"));
    const QString record = root.path() + QStringLiteral("/calls");
    const QString tool = root.path() + QStringLiteral("/udisksctl");
    ASSERT_TRUE(test::writeFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + native(record) +
                                          "\"\n[ -e \"" + native(root.path()) +
                                          "/busy\" ] && exit 1\nexit 0\n"));
    ASSERT_EQ(::chmod(native(tool).constData(), 0755), 0);
    LoopDiskImages images(tool, table, sysBlock);

    EXPECT_EQ(images.mountPoints(), QSet<QString>{volume});
    const auto onImage = images.volumeOf(volume + QStringLiteral("/A.app"));
    ASSERT_TRUE(onImage.has_value());
    EXPECT_EQ(onImage->mountPoint, volume);
    EXPECT_TRUE(onImage->readOnly);
    const auto elsewhere = images.volumeOf(root.path());
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->mountPoint, QStringLiteral("/"));
    EXPECT_FALSE(elsewhere->readOnly);

    EXPECT_EQ(images.detach(volume), 0);
    EXPECT_EQ(
        test::treeContents(root.path()).value(QStringLiteral("calls")),
        "unmount -b /dev/loop7 --no-user-interaction\nloop-delete -b /dev/loop7 --no-user-interaction\n");
    ASSERT_TRUE(test::writeFile(root.path() + QStringLiteral("/busy"), ""));
    EXPECT_EQ(images.detach(volume), 1);
    EXPECT_EQ(LoopDiskImages(root.path() + QStringLiteral("/no-tool"), table, sysBlock).detach(volume), -1);
}

TEST(InstallPlatform, LauncherStartsDetachedAndReportsStartFailures) {
    QTemporaryDir root;
    const QString bundle = root.path() + QStringLiteral("/B \"x\".app");
    const QString output = root.path() + QStringLiteral("/out");
    ASSERT_TRUE(
        test::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                        test::infoPlist(QStringLiteral("id"), QStringLiteral("1"), QStringLiteral("run"))));
    // Writes its arguments, its session and parent, and whether it inherited descriptor 50.
    ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/Contents/MacOS/run"),
                                "#!/bin/sh\n{ printf '%s\\n' \"$@\"; ps -o sid= -o ppid= -p $$; [ -e "
                                "/proc/$$/fd/50 ] && echo leaked || echo clean; } > \"" +
                                    native(output) + ".tmp\"\nmv \"" + native(output) + ".tmp\" \"" +
                                    native(output) + "\"\n"));
    ASSERT_EQ(::chmod(native(bundle + QStringLiteral("/Contents/MacOS/run")).constData(), 0755), 0);

    // A descriptor this process leaves open across exec.
    ASSERT_EQ(::dup2(STDERR_FILENO, 50), 50);
    DetachedBundleLauncher launcher;
    const auto opened =
        launcher.open(bundle, {QStringLiteral("--qv-installed"), QStringLiteral("a b\n\"c\"")});
    ::close(50);
    ASSERT_TRUE(opened);
    for (int i = 0; i < 100 && !QFileInfo::exists(output); ++i) {
        QThread::msleep(20);
    }
    const QList<QByteArray> lines = test::treeContents(root.path()).value(QStringLiteral("out")).split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "--qv-installed");
    EXPECT_EQ(lines[1] + '\n' + lines[2], "a b\n\"c\"");
    const QList<QByteArray> sessionAndParent = lines[3].simplified().split(' ');
    ASSERT_EQ(sessionAndParent.size(), 2);
    EXPECT_NE(sessionAndParent[0].toLongLong(), static_cast<qint64>(::getsid(0)));
    EXPECT_NE(sessionAndParent[1].toLongLong(), static_cast<qint64>(::getpid()));
    EXPECT_EQ(lines[4], "clean");

    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/MacOS/run")));
    EXPECT_EQ(launcher.open(bundle, {}), std::unexpected(ENOENT));
}

TEST(InstallPlatform, RunningCopiesCountZombiesAsEnded) {
    ProcRunningCopies copies;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(copies.isRunning(child));
    copies.terminate(child);
    for (int i = 0; i < 200 && copies.isRunning(child); ++i) {
        QThread::msleep(10);
    }
    EXPECT_FALSE(copies.isRunning(child)) << "ended, though not yet collected";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(copies.isRunning(child));
    EXPECT_TRUE(copies.isRunning(1)) << "another user's or an unsignalable process still runs";
}

} // namespace
} // namespace qv
