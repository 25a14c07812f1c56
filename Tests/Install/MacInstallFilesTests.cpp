/*
 * Tests MacInstallFiles, the engine that moves a source bundle into the first usable Applications
 * folder and then opens it. engine() wraps the checked file operations from InstallFolders so that
 * the system folder (named /opt in the expected errors) looks absent and chosen folders look
 * unwritable. It also replaces the signature check, download mark, quitting and opening hooks with
 * ones that append to events, so tests can check the order of steps. run() returns a Result
 * holding an outcome and a path, or a MacInstallError. Tests check that failures leave the tree as
 * it was, or keep a backup inside a hidden staging folder, and cover the deadline, failed moves,
 * old-named and newer copies, missing operations and two concurrent runs.
 */
#include "MacMonitor/Installer/InstallFolders.h"
#include "MacMonitor/Sources/Install/MacInstallFiles.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace qv {
namespace {

using test::makeBundle;
using test::treeContents;

// The bundles with this identifier count as this app's copies; the test that keeps an old copy
// uses a different identifier.
const QString appID = MacInstallPlan::appBundleID();

// A temporary tree with a source bundle and two Applications folders: "/opt", which the engine
// sees as missing and never touches, and a user folder under a home whose name has spaces, quotes
// and a line break. Every hook records what it was asked in order.
class InstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        // Every target path, event and error message inherits these characters, so expectations
        // are built from the fields rather than written out.
        home = m_root.path() + QStringLiteral("/home \"a\" 'b'\nc");
        userFolder = home + QStringLiteral("/Applications");
        source = m_root.path() + QStringLiteral("/Downloads/") + MacInstallPlan::appFileName();
        target = userFolder + u'/' + MacInstallPlan::appFileName();
        // The last argument is the marker file's content; old copies use "old", so marker.txt
        // shows which copy sits at the target.
        ASSERT_TRUE(makeBundle(source, appID, QStringLiteral("5"), "new"));
        // Only the home is created, so a fresh install must create its Applications folder first.
        ASSERT_TRUE(QDir().mkpath(home));
    }

    // The deadline defaults to 40 s ahead; the deadline test passes its own and moves the engine's
    // clock past it.
    MacInstallFiles engine(MacInstallFiles::Clock::time_point deadline = MacInstallFiles::Clock::now() +
                                                                         std::chrono::seconds(40)) {
        MacInstallFiles files(MacInstallPlan::applicationsFolders(home), source, deadline, checkedFiles());
        // The original operations are copied before being overridden, so each wrapper calls the
        // real operation and not itself.
        const MacInstallFiles::Files checked = files.files;
        const QString system = MacInstallPlan::systemApplicationsFolder();
        // Matches the system folder and anything below it, but not a sibling such as "/optx" that
        // merely shares the prefix.
        const auto inSystem = [system](const QString& path) {
            return path == system || path.startsWith(system + u'/');
        };
        // The system folder therefore reads as missing, and an attempt to create it fails.
        files.files.exists = [=](const QString& path) { return !inSystem(path) && checked.exists(path); };
        files.files.isDirectory = [=](const QString& path) {
            return !inSystem(path) && checked.isDirectory(path);
        };
        // Listing a path in unwritable makes an otherwise writable folder read as unwritable.
        files.files.isWritable = [=, this](const QString& path) {
            return !inSystem(path) && !unwritable.contains(path) && checked.isWritable(path);
        };
        files.files.createFolder = [=, this](const QString& path) {
            // The event is recorded before the refusal, so a test can see whether a create was
            // even attempted in the system folder.
            events << QStringLiteral("create ") + path;
            return !inSystem(path) && checked.createFolder(path);
        };
        // When trashWorks is false nothing is removed here, yet the trashing test still expects
        // the old-named copy to be gone, so the engine removes it by other means.
        files.files.moveToTrash = [=, this](const QString& path) {
            events << QStringLiteral("trash ") + path;
            return trashWorks && checked.remove(path);
        };
        files.checkSignature = [this](const QString& bundle) -> MacInstallFiles::Status {
            // Only the bundle's file name is recorded, because the checked copy sits in a staging
            // folder with a random name.
            events << QStringLiteral("check ") + QFileInfo(bundle).fileName();
            if (!signatureProblem.isEmpty()) {
                return std::unexpected(signatureProblem);
            }
            return {};
        };
        files.clearDownloadMark = [this](const QString&) { events << QStringLiteral("mark"); };
        files.quitOtherCopies = [this] { events << QStringLiteral("quit"); };
        // The arguments are joined with '|', so an open with no arguments records the path
        // followed by a single space.
        files.open = [this](const QString& bundle, const QStringList& arguments) -> MacInstallFiles::Status {
            events << QStringLiteral("open ") + bundle + u' ' + arguments.join(u'|');
            if (!openProblem.isEmpty()) {
                return std::unexpected(openProblem);
            }
            return {};
        };
        // This path comes back as the value after --qv-installed-from.
        files.installedFrom = QStringLiteral("/media/disk image/") + MacInstallPlan::appFileName();
        return files;
    }

    // The install helper's file operations, with folders checked from the test's folder down.
    MacInstallFiles::Files checkedFiles() const {
        // Folder checks walk down from the test's folder as the current user, and the log callback
        // discards its lines.
        return std::make_shared<InstallFolders>(
                   CheckedFolder::Walk{static_cast<unsigned>(::getuid()), m_root.path()})
            ->files(home, [](const QString&) {});
    }

    // Hidden entries are included because staging folders start with a dot. Every test expects
    // none to be left, except when restoring the old copy fails.
    QStringList stagingFolders() const {
        return QDir(userFolder)
            .entryList({MacInstallFiles::stagingPrefix() + u'*'},
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_root;
    QString home;
    QString userFolder;
    QString source;
    QString target;
    QStringList events;
    // Paths that the isWritable wrapper reports as unwritable.
    QStringList unwritable;
    // When set, the signature check fails with this text.
    QString signatureProblem;
    // When set, every open fails with this text.
    QString openProblem;
    bool trashWorks = true;
};

TEST_F(InstallTree, FreshInstallCreatesUserFolderAndOpensWithOrigin) {
    const auto result = engine().run();

    ASSERT_TRUE(result.has_value()) << errorText(result.error()).toStdString();
    EXPECT_EQ(*result, (MacInstallFiles::Result{MacInstallOutcome::installed, target}));
    EXPECT_EQ(treeContents(target), treeContents(source));
    // The executable bit on the program survives the move.
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor")).isExecutable());
    EXPECT_TRUE(stagingFolders().isEmpty());
    // The six events are: create the user folder, create a staging folder, check, mark, quit, then
    // open.
    ASSERT_EQ(events.size(), 6) << events.join(u'\n').toStdString();
    EXPECT_EQ(events[0], QStringLiteral("create ") + userFolder); // never "/opt"
    EXPECT_TRUE(
        events[1].startsWith(QStringLiteral("create ") + userFolder + QStringLiteral("/.QuorvaleInstall-")));
    EXPECT_EQ(events.mid(2, 4),
              (QStringList{QStringLiteral("check ") + MacInstallPlan::appFileName(), QStringLiteral("mark"),
                           QStringLiteral("quit"),
                           QStringLiteral("open ") + target +
                               QStringLiteral(" --qv-installed|--qv-installed-from|/media/disk "
                                              "image/Quorvale Internet Monitor.app")}));
    // The staging folder's suffix is a UUID in text form: 32 hex digits and 4 hyphens make 36
    // characters, in upper case.
    const QString uuid = events[1].section(QStringLiteral(".QuorvaleInstall-"), 1);
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
}

TEST_F(InstallTree, ReplacesAnOlderCopyAndLeavesNoBackup) {
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
    // A file only the old copy has proves the old copy was replaced, not merged with the new one.
    ASSERT_TRUE(test::writeFile(target + QStringLiteral("/Contents/Resources/only-in-old"), "x"));

    const auto result = engine().run();

    ASSERT_TRUE(result.has_value()) << errorText(result.error()).toStdString();
    EXPECT_EQ(result->outcome, MacInstallOutcome::installed);
    EXPECT_EQ(treeContents(target), treeContents(source));
    EXPECT_TRUE(stagingFolders().isEmpty());
    // Only the app remains in the folder: no backup and no staging folder.
    EXPECT_EQ(QDir(userFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{MacInstallPlan::appFileName()});
}

TEST_F(InstallTree, DeadlinePassedChangesNothing) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "with a copy at the target" : "without a copy");
        events.clear();
        QDir(userFolder).removeRecursively();
        if (existing) {
            ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
        }
        const auto before = treeContents(userFolder);
        auto files = engine(MacInstallFiles::Clock::now() + std::chrono::seconds(40));
        // The engine's clock reads 41 s ahead against a 40 s deadline, so the run is already late
        // when it starts.
        files.clock = [] { return MacInstallFiles::Clock::now() + std::chrono::seconds(41); };

        const auto result = files.run();

        ASSERT_FALSE(result.has_value());
        // With a copy at the target the outcome is oldCopyInTheWay, and without one it is failed.
        EXPECT_EQ(result.error(),
                  MacInstallError(MacInstallFailure{
                      existing ? MacInstallOutcome::oldCopyInTheWay : MacInstallOutcome::failed,
                      QStringLiteral("copying took too long, stopped before changing anything")}));
        EXPECT_EQ(treeContents(userFolder), before);
        EXPECT_TRUE(stagingFolders().isEmpty());
        // A late run never asks running copies to quit.
        EXPECT_FALSE(events.contains(QStringLiteral("quit")));
    }
}

TEST_F(InstallTree, FailedMoveIntoPlaceRestoresTheOldCopy) {
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
    const auto before = treeContents(target);
    auto files = engine();
    const auto checked = files.files.moveItem;
    files.files.moveItem = [&](const QString& from, const QString& to) -> MacInstallFiles::Status {
        // Only the new copy's move into the target fails. Moving the old copy out (from the
        // target) and restoring the backup (a path containing "/old-") still go through.
        if (from.endsWith(u'/' + MacInstallPlan::appFileName()) && to == target && from != target &&
            !from.contains(QStringLiteral("/old-"))) {
            return std::unexpected(QStringLiteral("disk on fire"));
        }
        return checked(from, to);
    };

    const auto result = files.run();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              MacInstallError(MacInstallFailure{MacInstallOutcome::oldCopyInTheWay,
                                                userFolder + QStringLiteral(": disk on fire")}));
    EXPECT_EQ(treeContents(target), before);
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(InstallTree, RestoreFailingKeepsTheBackup) {
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
    const auto before = treeContents(target);
    auto files = engine();
    const auto checked = files.files.moveItem;
    files.files.moveItem = [&](const QString& from, const QString& to) -> MacInstallFiles::Status {
        // Every move into the target fails, including restoring the backup, so the old copy stays
        // inside the staging folder.
        if (to == target) {
            return std::unexpected(QStringLiteral("disk on fire"));
        }
        return checked(from, to);
    };

    const auto result = files.run();

    ASSERT_FALSE(result.has_value());
    ASSERT_EQ(stagingFolders().size(), 1);
    const QString backup = userFolder + u'/' + stagingFolders().first() + u'/' +
                           QStringLiteral("old-Quorvale Internet Monitor.app");
    EXPECT_EQ(treeContents(backup), before);
    EXPECT_EQ(result.error(),
              MacInstallError(MacInstallFailure{
                  MacInstallOutcome::oldCopyInTheWay,
                  userFolder + QStringLiteral(": disk on fire; the old copy is kept at ") + backup}));
    // Nothing is left at the target; the message is the only pointer to the backup.
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(InstallTree, OpenFailingLeavesTheCopyInstalled) {
    openProblem = QStringLiteral("no display");

    const auto result = engine().run();

    ASSERT_FALSE(result.has_value());
    // Opening is the last step, so its failure reports failed while the new copy stays in place.
    EXPECT_EQ(result.error(), MacInstallError(MacInstallFailure{
                                  MacInstallOutcome::failed,
                                  QStringLiteral("installed, but opening it failed: no display")}));
    EXPECT_EQ(treeContents(target), treeContents(source));
}

TEST_F(InstallTree, NoUsableFolderListsEveryFolder) {
    ASSERT_TRUE(QDir().mkpath(userFolder));
    unwritable << userFolder;

    const auto result = engine().run();

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              MacInstallError(MacInstallFailure{MacInstallOutcome::failed,
                                                QStringLiteral("/opt: cannot write there; ") + userFolder +
                                                    QStringLiteral(": cannot write there")}));
    for (const QString& event : events) {
        EXPECT_FALSE(event.startsWith(QStringLiteral("create /opt"))) << event.toStdString();
    }

    // A folder that holds a copy it cannot change stops the install.
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4")));
    const auto blocked = engine().run();
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), MacInstallError(MacInstallFailure{
                                   MacInstallOutcome::oldCopyInTheWay,
                                   userFolder + QStringLiteral(": the old copy cannot be changed")}));
}

TEST_F(InstallTree, SignatureFailureIsTheFolderError) {
    signatureProblem = QStringLiteral("signature check failed (5) for x");

    const auto fresh = engine().run();
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error(),
              MacInstallError(MacInstallFailure{MacInstallOutcome::failed,
                                                QStringLiteral("/opt: cannot write there; ") + userFolder +
                                                    QStringLiteral(": signature check failed (5) for x")}));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(stagingFolders().isEmpty());

    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
    const auto over = engine().run();
    ASSERT_FALSE(over.has_value());
    // Over an existing copy the outcome is oldCopyInTheWay, and the marker still reads "old", so
    // the old copy was left untouched.
    EXPECT_EQ(std::get<MacInstallFailure>(over.error()).outcome, MacInstallOutcome::oldCopyInTheWay);
    EXPECT_EQ(
        treeContents(target + QStringLiteral("/Contents/Resources")).value(QStringLiteral("marker.txt")),
        "old");
}

TEST_F(InstallTree, OldNamedCopiesWithTheAppIdentifierAreTrashed) {
    const QString oldName = userFolder + QStringLiteral("/Quorvale Tracker.app");
    for (const bool trash : {true, false}) {
        SCOPED_TRACE(trash ? "trash works" : "trash refuses");
        trashWorks = trash;
        events.clear();
        QDir(userFolder).removeRecursively();
        ASSERT_TRUE(makeBundle(oldName, appID, QStringLiteral("3")));

        ASSERT_TRUE(engine().run().has_value());

        // The old-named copy is gone whether or not trashing succeeds.
        EXPECT_FALSE(QFileInfo::exists(oldName));
        EXPECT_TRUE(events.contains(QStringLiteral("trash ") + oldName));
    }
    events.clear();
    // An old-named copy with another identifier is not this app, so it is kept and never trashed.
    ASSERT_TRUE(makeBundle(oldName, QStringLiteral("com.example.Other"), QStringLiteral("3")));
    ASSERT_TRUE(engine().run().has_value());
    EXPECT_TRUE(QFileInfo::exists(oldName));
    EXPECT_FALSE(events.contains(QStringLiteral("trash ") + oldName));
}

TEST_F(InstallTree, OpensAnInstalledCopyOfTheSameOrNewerBuild) {
    const QString oldName = userFolder + QStringLiteral("/Quorvale Tracker.app");
    ASSERT_TRUE(makeBundle(oldName, appID, QStringLiteral("6")));

    const auto opened = engine().run();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, (MacInstallFiles::Result{MacInstallOutcome::openedInstalled, oldName}));
    // The newer build is opened with no arguments, and nothing else happens: no copy, no check, no
    // quit.
    EXPECT_EQ(events, QStringList{QStringLiteral("open ") + oldName + u' '});

    // A newer copy that does not open is a failure; one of the same build is installed over.
    openProblem = QStringLiteral("it crashed");
    // When the newer copy fails to open, the run fails instead of installing over it.
    const auto newer = engine().run();
    ASSERT_FALSE(newer.has_value());
    EXPECT_EQ(newer.error(),
              MacInstallError(MacInstallFailure{MacInstallOutcome::failed,
                                                QStringLiteral("a newer copy at ") + oldName +
                                                    QStringLiteral(" did not open: it crashed")}));

    QDir(userFolder).removeRecursively();
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("5"), "same"));
    openProblem.clear();
    auto files = engine();
    int opens = 0;
    // The first open (of the same-build copy) fails and the second (after installing) succeeds.
    // With opens at 1, then 2, the run ends installed.
    files.open = [&](const QString&, const QStringList&) -> MacInstallFiles::Status {
        if (++opens == 1) {
            return std::unexpected(QStringLiteral("it crashed"));
        }
        return {};
    };
    const auto over = files.run();
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->outcome, MacInstallOutcome::installed);
    EXPECT_EQ(treeContents(target), treeContents(source));
}

// The engine has no file operations of its own to fall back on: it cannot be made without them,
// and one that was not given refuses instead of acting on plain paths.
static_assert(
    !std::is_constructible_v<MacInstallFiles, QStringList, QString, MacInstallFiles::Clock::time_point>);

TEST_F(InstallTree, FileOperationsNotGivenRefuse) {
    // A default Files has no operations, so the run fails and does not even create the user
    // folder.
    MacInstallFiles none(MacInstallPlan::applicationsFolders(home), source,
                         MacInstallFiles::Clock::now() + std::chrono::seconds(40), MacInstallFiles::Files{});
    const auto nothing = none.run();
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(std::get<MacInstallFailure>(nothing.error()).outcome, MacInstallOutcome::failed);
    EXPECT_FALSE(QFileInfo::exists(userFolder));

    // Every operation but the move: the old copy stays where it is.
    ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
    const auto before = treeContents(userFolder);
    MacInstallFiles::Files noMove = checkedFiles();
    // With only the move missing, the outcome is oldCopyInTheWay and the folder's tree is
    // unchanged.
    noMove.moveItem = nullptr;
    MacInstallFiles files(QStringList{userFolder}, source,
                          MacInstallFiles::Clock::now() + std::chrono::seconds(40), noMove);
    const auto kept = files.run();
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(std::get<MacInstallFailure>(kept.error()).outcome, MacInstallOutcome::oldCopyInTheWay);
    EXPECT_EQ(treeContents(userFolder), before);
}

TEST_F(InstallTree, TwoInstallsAtOnceLeaveOneWholeCopy) {
    // Ten rounds give the race several chances to show up.
    for (int round = 0; round < 10; ++round) {
        QDir(target).removeRecursively();
        ASSERT_TRUE(makeBundle(target, appID, QStringLiteral("4"), "old"));
        std::atomic<int> succeeded = 0;
        const auto runOne = [&] {
            // Each thread has its own engine and its own checked operations; the only thing they
            // share is the tree.
            MacInstallFiles files(QStringList{userFolder}, source,
                                  MacInstallFiles::Clock::now() + std::chrono::seconds(40), checkedFiles());
            if (files.run()) {
                ++succeeded;
            }
        };
        std::thread first(runOne);
        std::thread second(runOne);
        first.join();
        second.join();
        // At least one run succeeds, the target ends up as one whole copy of the source, and
        // neither run leaves a staging folder.
        EXPECT_GE(succeeded.load(), 1);
        EXPECT_EQ(treeContents(target), treeContents(source));
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

} // namespace
} // namespace qv
