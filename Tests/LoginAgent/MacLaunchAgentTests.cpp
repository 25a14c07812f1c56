#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace qv {
namespace {

TEST(MacLaunchAgent, OnlyExactlyOneMarksTheLoginCopy) {
    EXPECT_TRUE(MacLaunchAgent::isAgentMark(QByteArray("1")));
    for (const char* value : {"1 ", " 1", "01", "2", "yes", "true", ""}) {
        EXPECT_FALSE(MacLaunchAgent::isAgentMark(QByteArray(value))) << '"' << value << '"';
    }
    EXPECT_FALSE(MacLaunchAgent::isAgentMark(std::nullopt));
}

TEST(MacLaunchAgent, CopyIdentityFollowsDeviceInodeAndCleanedPath) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bundle = folder.filePath(QStringLiteral("Quorvale Internet Monitor.app"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    const auto first = MacLaunchAgent::copyIdentity(bundle);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->endsWith(QStringLiteral(":") + bundle)) << first->toStdString();
    EXPECT_EQ(first->split(u':').size(), 3);

    // The same folder by a path with "." and ".." parts has the same identity.
    EXPECT_EQ(
        MacLaunchAgent::copyIdentity(folder.path() + QStringLiteral("/./x/../Quorvale Internet Monitor.app")),
        std::nullopt); // "x" does not exist, so stat fails
    EXPECT_EQ(
        MacLaunchAgent::copyIdentity(folder.path() + QStringLiteral("/./Quorvale Internet Monitor.app")),
        first);

    // A bundle replaced in place is another copy: a new inode. Keep the old one alive so the
    // file system cannot hand its inode straight back.
    ASSERT_TRUE(QDir().rename(bundle, folder.filePath(QStringLiteral("old.app"))));
    ASSERT_TRUE(QDir().mkpath(bundle));
    const auto replaced = MacLaunchAgent::copyIdentity(bundle);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *first);

    EXPECT_EQ(MacLaunchAgent::copyIdentity(folder.filePath(QStringLiteral("missing.app"))), std::nullopt);
    EXPECT_EQ(MacLaunchAgent::copyIdentity(QString()), std::nullopt);
}

TEST(MacLaunchAgent, OtherCopiesAreThisInstallInOtherProcesses) {
    const QString own = QStringLiteral("/opt/Quorvale Internet Monitor.app");
    const std::vector<MacRunningCopy> running{
        {100, own},
        {200, QStringLiteral("/opt/./Quorvale Internet Monitor.app/")},
        {300, QStringLiteral("/home/anna/Applications/Quorvale Internet Monitor.app")},
        {400, std::nullopt},
    };
    EXPECT_EQ(MacLaunchAgent::otherCopies(running, 100, own),
              (std::vector<MacRunningCopy>{running[1], running[3]}));
    EXPECT_TRUE(MacLaunchAgent::isSameInstall({400, std::nullopt}, own));
    EXPECT_FALSE(MacLaunchAgent::isSameInstall(running[2], own));
}

} // namespace
} // namespace qv
