#include "MacMonitor/Installer/InstallFolders.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// A folder made below kept folders is made through the nearest of them: a kept folder further up
// reaches the folder by its name, which may name another folder by then. "/a/b" holds "/a/b/c",
// never "/a/bc".
TEST(InstallFolders, FolderIsMadeThroughTheNearestKeptFolder) {
    QTemporaryDir scratch;
    const QString top = scratch.path();
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/a/b")));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/a/bc")));
    const auto folders =
        std::make_shared<InstallFolders>(CheckedFolder::Walk{static_cast<unsigned>(::getuid()), top});
    // The outer folder is kept first.
    ASSERT_TRUE(folders->check(top + QStringLiteral("/a")).has_value());
    ASSERT_TRUE(folders->check(top + QStringLiteral("/a/b")).has_value());
    const MacInstallFiles::Files files = folders->files(top, [](const QString&) {});

    // The kept "/a/b" renamed away after its check, and another folder put at its path.
    ASSERT_EQ(std::rename(native(top + QStringLiteral("/a/b")).constData(),
                          native(top + QStringLiteral("/a/b-kept")).constData()),
              0);
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/a/b")));

    EXPECT_TRUE(files.createFolder(top + QStringLiteral("/a/b/staging/inner")));
    EXPECT_TRUE(QFileInfo(top + QStringLiteral("/a/b-kept/staging/inner")).isDir());
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/a/b/staging")));

    EXPECT_TRUE(files.createFolder(top + QStringLiteral("/a/bc/x")));
    EXPECT_TRUE(QFileInfo(top + QStringLiteral("/a/bc/x")).isDir());
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/a/b-kept/c")));
}

// An item moved to the Trash is taken from the folder that was checked and kept, through its
// descriptor: the Applications folder renamed away and a link to another folder put at its path
// after the check leaves the other folder's item where it is.
TEST(InstallFolders, TrashTakesTheItemFromTheCheckedFolderAfterASwap) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another account";
    }
    QTemporaryDir scratch;
    const QString top = scratch.path();
    const QString home = top + QStringLiteral("/home \"q\"");
    const QString applications = home + QStringLiteral("/Applications");
    const QString decoy = top + QStringLiteral("/decoy");
    ASSERT_TRUE(test::writeFile(applications + QStringLiteral("/Old.app/file"), "checked"));
    ASSERT_TRUE(test::writeFile(decoy + QStringLiteral("/Old.app/file"), "swapped in"));
    constexpr uid_t account = 4321;
    ASSERT_EQ(::chmod(native(top).constData(), 0755), 0);
    for (const QString& tree : {home, decoy}) {
        ASSERT_EQ(std::system(("chown -R 4321:4321 '" + native(tree) + "'").constData()), 0);
    }

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(account) != 0 || ::setuid(account) != 0) {
            ::_exit(2);
        }
        const auto folders = std::make_shared<InstallFolders>(CheckedFolder::Walk{account, top});
        if (!folders->check(applications)) {
            ::_exit(3);
        }
        const MacInstallFiles::Files files = folders->files(home, [](const QString&) {});
        const bool swapped = std::rename(native(applications).constData(),
                                         native(home + QStringLiteral("/checked")).constData()) == 0 &&
                             ::symlink(native(decoy).constData(), native(applications).constData()) == 0;
        if (!swapped) {
            ::_exit(4);
        }
        ::_exit(files.moveToTrash(applications + QStringLiteral("/Old.app")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const QString trash = home + QStringLiteral("/.local/share/Trash");
    EXPECT_EQ(test::treeContents(trash + QStringLiteral("/files")),
              (QMap<QString, QByteArray>{{QStringLiteral("Old.app/file"), "checked"}}));
    EXPECT_EQ(test::treeContents(decoy),
              (QMap<QString, QByteArray>{{QStringLiteral("Old.app/file"), "swapped in"}}));
    EXPECT_TRUE(test::treeContents(home + QStringLiteral("/checked")).isEmpty());
    // The record names the item by the path it was asked for.
    EXPECT_TRUE(
        test::treeContents(trash + QStringLiteral("/info"))
            .value(QStringLiteral("Old.app.trashinfo"))
            .startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(applications, "/") + "/Old.app\n"));
}

} // namespace
} // namespace qv
