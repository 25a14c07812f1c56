#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "Platform/FileTree.h"
#include "Platform/RunningCopies.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

const QString identifier = QStringLiteral("com.Quorvale.Orlenta.MacMonitor");

// Copies of the stand-in's bundle started for real: found among this user's processes by
// identifier, told apart by the bundle they run from, also once their program file was replaced.
TEST(LiveCopies, FoundByIdentifierAndToldApartByBundle) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString first = root.path() + QStringLiteral("/a/Quorvale Internet Monitor.app");
    const QString second = root.path() + QStringLiteral("/b/Quorvale Internet Monitor.app");
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/a")) &&
                QDir().mkpath(root.path() + QStringLiteral("/b")));
    ASSERT_TRUE(FileTree::copy(QStringLiteral(QV_STANDIN_BUNDLE_DIR), first));
    ASSERT_TRUE(FileTree::copy(QStringLiteral(QV_STANDIN_BUNDLE_DIR), second));

    const auto start = [](const QString& bundle) {
        auto process = std::make_unique<QProcess>();
        process->start(bundle + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"), {});
        return process;
    };
    auto a = start(first);
    auto b = start(second);
    ASSERT_TRUE(a->waitForStarted() && b->waitForStarted());
    const auto stop = qScopeGuard([&] {
        a->terminate();
        b->terminate();
        a->waitForFinished(5000);
        b->waitForFinished(5000);
    });

    ProcRunningCopies copies;
    const QList<qint64> found = copies.list(identifier);
    EXPECT_TRUE(found.contains(a->processId()) && found.contains(b->processId())) << found.size();
    EXPECT_TRUE(copies.list(QStringLiteral("org.example.Other")).isEmpty());
    EXPECT_EQ(ProcRunningCopies::bundleOf(a->processId()), first);
    EXPECT_EQ(ProcRunningCopies::bundleOf(b->processId()), second);
    EXPECT_EQ(ProcRunningCopies::bundleOf(::getpid()), std::nullopt) << "a test program is no bundle";

    // Only the copy of the same bundle is another copy of a.
    std::vector<MacRunningCopy> running;
    for (const qint64 pid : found) {
        running.push_back({pid, ProcRunningCopies::bundleOf(pid)});
    }
    EXPECT_EQ(MacLaunchAgent::otherCopies(running, a->processId(), first), std::vector<MacRunningCopy>{});
    EXPECT_EQ(MacLaunchAgent::otherCopies(running, b->processId(), first),
              (std::vector<MacRunningCopy>{{a->processId(), first}}));

    // A program replaced under a running copy (an install over it) still names its bundle.
    ASSERT_TRUE(QFile::remove(first + QStringLiteral("/Contents/MacOS/QuorvaleMonitor")));
    EXPECT_EQ(ProcRunningCopies::bundleOf(a->processId()), first);
}

} // namespace
} // namespace qv::test
