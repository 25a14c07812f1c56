/*
 * Exercises the install helper's Installer and ServiceDelegate against a temporary tree. The
 * fixture builds and signs an application bundle in a Downloads folder, with the helper bundle
 * inside it, and fills an InstallerEnvironment. In that environment the clock, sleep and log are
 * test fields, and the running copies, launcher and disk images are fakes that record what they
 * were asked. Each test builds a fresh Installer from the environment, calls install,
 * openInstalledIfCurrent, quitRunningCopies or eject, and checks the reply, the fakes' records,
 * the log and the launcher entries under the data folders. Sleep only advances the virtual clock,
 * so waits and retries are measured exactly without real delay.
 */
#include "MacMonitor/Installer/Installer.h"
#include "MacMonitor/Installer/ServiceDelegate.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/CodeSignature.h"
#include "Platform/DownloadMarks.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/FakeBundleLauncher.h"
#include "Tests/Support/FakeDiskImages.h"
#include "Tests/Support/FakeRunningCopies.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Every fixture bundle and the signing requirement use this identifier, so a running copy
// registered under any other identifier is left alone.
const QString appID = MacInstallPlan::appBundleID();
// The Installer is built with this process ID, and tests also register a running copy under it.
// The expectations show that it is never signalled or waited on; only other copies such as 7, 8
// and 9 are.
constexpr qint64 clientPID = 4242;

// A signed application bundle with its helper inside, a home, and the helper's environment on a
// virtual clock with fake running copies, launcher and disk images.
class HelperTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        app = m_root.path() + QStringLiteral("/Downloads/") + MacInstallPlan::appFileName();
        home = m_root.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home));
        // Version "5" is the build being installed; other tests make "4" as an older copy and "6"
        // as a newer one.
        ASSERT_TRUE(test::makeBundle(app, appID, QStringLiteral("5")));
        helper = app + QStringLiteral("/Contents/XPCServices/QuorvaleInstaller.xpc");
        // The helper is written before signing, so the signature covers it; adding any file
        // afterwards breaks the check, as the refusal test does.
        ASSERT_TRUE(test::writeFile(helper + QStringLiteral("/Contents/MacOS/QuorvaleInstaller"), "helper"));
        // The same key signs further copies in the tests, and its public half forms the
        // requirement, so those copies pass the check too.
        key = *CodeSignature::makePrivateKey();
        ASSERT_TRUE(CodeSignature::sign(app, appID, QStringLiteral("TEAM1"), key));

        environment.helperBundle = helper;
        environment.home = home;
        // The folders' check starts at the test's own folder, not at "/".
        environment.top = m_root.path();
        // Never the real system folder: a file stands in for it, so it is never usable.
        ASSERT_TRUE(test::writeFile(m_root.path() + QStringLiteral("/system"), "not a folder"));
        environment.folders = {m_root.path() + QStringLiteral("/system"),
                               home + QStringLiteral("/Applications")};
        // Launcher entries are written under these two folders; launched() reads them back.
        environment.systemDataFolder = m_root.path() + QStringLiteral("/system-data");
        environment.userDataFolder = m_root.path() + QStringLiteral("/user-data");
        environment.requirement = {appID, QStringLiteral("TEAM1"), *CodeSignature::publicKey(key)};
        environment.now = [this] { return now; };
        // Sleeping only moves the fixture's clock forward, so the fake copies' quit delays and the
        // eject retries elapse in virtual time.
        environment.sleep = [this](std::chrono::milliseconds duration) { now += duration; };
        environment.log = [this](const QString& line) { logged << line; };
        // These are shared pointers, so a test can replace a fake and reassign the environment
        // before building the next Installer.
        environment.runningCopies = copies;
        environment.launcher = launcher;
        environment.diskImages = images;
    }

    // A new Installer is built on every call, so environment changes made inside a test apply from
    // the next call on.
    Installer installer() { return Installer(clientPID, environment); }

    // The program the launcher's entry in `dataFolder` starts, if there is an entry.
    static std::optional<QString> launched(const QString& dataFolder) {
        // Returns nothing when no entry file exists under the folder's applications subfolder.
        return MacLauncherEntry::programOf(dataFolder + QStringLiteral("/applications/") +
                                           MacLauncherEntry::fileName());
    }

    QTemporaryDir m_root;
    QString app;
    QString helper;
    QString home;
    QByteArray key;
    Clock::time_point now = Clock::now();
    QStringList logged;
    std::shared_ptr<test::FakeRunningCopies> copies =
        std::make_shared<test::FakeRunningCopies>([this] { return now; });
    std::shared_ptr<test::FakeBundleLauncher> launcher = std::make_shared<test::FakeBundleLauncher>();
    std::shared_ptr<test::FakeDiskImages> images = std::make_shared<test::FakeDiskImages>();
    InstallerEnvironment environment;
};

TEST_F(HelperTree, InstallsFromDownloadsIntoTheHomeAndOpensWithOrigin) {
    copies->add(clientPID, {appID, 1s});
    copies->add(7, {appID, 1s});

    const auto reply = installer().install();

    const QString target = home + QStringLiteral("/Applications/") + MacInstallPlan::appFileName();
    EXPECT_EQ(reply, (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    // The launcher records each open as the bundle and its arguments joined with '|'. Installing
    // from elsewhere passes --qv-installed-from followed by the source path.
    EXPECT_EQ(launcher->opened,
              QStringList{target + QStringLiteral("|--qv-installed|--qv-installed-from|") + app});
    // Copy 7 quits within its 1 s delay, so it gets only TERM and no KILL.
    EXPECT_EQ(copies->sent, QStringList{QStringLiteral("TERM 7")});
    EXPECT_TRUE(CodeSignature::check(target, environment.requirement).has_value());
    EXPECT_TRUE(logged.isEmpty());
    // The target lies in the home, so the entry goes to the user data folder.
    EXPECT_EQ(launched(environment.userDataFolder),
              target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
}

TEST_F(HelperTree, ReplacedCopyLosesItsLauncherEntry) {
    // A copy under the earlier name in the person's folder, with its entry; this install goes into
    // the system folder, whose entry the person's would otherwise hide.
    const QString system = m_root.path() + QStringLiteral("/system");
    ASSERT_TRUE(QFile::remove(system));
    ASSERT_TRUE(QDir().mkpath(system));
    const QString earlier = home + QStringLiteral("/Applications/Quorvale Tracker.app");
    ASSERT_TRUE(test::makeBundle(earlier, appID, QStringLiteral("4")));
    // The entry is written for a copy in the home; the assertion below shows it lands in the user
    // data folder, not the system one.
    const MacLauncherEntry entries(system, environment.systemDataFolder, environment.userDataFolder);
    ASSERT_TRUE(entries.write(earlier).has_value());
    ASSERT_EQ(launched(environment.userDataFolder),
              earlier + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));

    // The earlier copy goes to a trash inside the test's folder.
    const std::optional<QByteArray> dataHome =
        qEnvironmentVariableIsSet("XDG_DATA_HOME") ? std::optional(qgetenv("XDG_DATA_HOME")) : std::nullopt;
    // Puts XDG_DATA_HOME back as it was, set or unset, when the test ends, even after a failed
    // assertion.
    const auto restore =
        qScopeGuard([&] { dataHome ? qputenv("XDG_DATA_HOME", *dataHome) : qunsetenv("XDG_DATA_HOME"); });
    ASSERT_TRUE(QDir().mkpath(m_root.path() + QStringLiteral("/trash-data")));
    // Trashing follows XDG_DATA_HOME, so the earlier copy is trashed inside the temporary tree.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/trash-data")));
    const QString target = system + u'/' + MacInstallPlan::appFileName();
    EXPECT_EQ(installer().install(), (MacInstallHelping::InstallReply{target, 0, std::nullopt}));

    EXPECT_FALSE(QFileInfo::exists(earlier));
    // The earlier copy's user entry is removed together with the copy, and the new entry goes to
    // the system data folder because the target is there.
    EXPECT_EQ(launched(environment.userDataFolder), std::nullopt);
    EXPECT_EQ(launched(environment.systemDataFolder),
              target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
}

TEST_F(HelperTree, HelperOutsideTheAppOrChangedAppIsRefused) {
    // Adding a file after signing invalidates the bundle's signature, so install refuses with exit
    // code 2 and logs the same text with the helper's prefix.
    ASSERT_TRUE(test::writeFile(app + QStringLiteral("/Contents/Resources/marker.txt"), "changed"));
    EXPECT_EQ(installer().install(),
              (MacInstallHelping::InstallReply{std::nullopt, 2,
                                               QStringLiteral("signature check failed (8) for ") + app}));
    EXPECT_EQ(logged,
              QStringList{QStringLiteral("Quorvale install helper: signature check failed (8) for ") + app});

    // The app is taken to be three folders above the helper bundle. From
    // /a/b/c/QuorvaleInstaller.xpc that is c, then b, then /a, which is not a signed app.
    const QString outside = m_root.path() + QStringLiteral("/a/b/c/QuorvaleInstaller.xpc");
    environment.helperBundle = outside;
    const QString threeUp = m_root.path() + QStringLiteral("/a");
    EXPECT_EQ(installer().install(),
              (MacInstallHelping::InstallReply{
                  std::nullopt, 2, QStringLiteral("the helper is not inside the app: ") + threeUp}));
    // openInstalledIfCurrent refuses under the same misplaced helper, and nothing reaches the
    // launcher.
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt);
    EXPECT_TRUE(launcher->opened.isEmpty());
}

TEST_F(HelperTree, AlreadyInstalledCopyIsOpenedInPlace) {
    const QString installed = home + QStringLiteral("/Applications/") + MacInstallPlan::appFileName();
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Applications")));
    // The app is moved into the home's Applications folder, so the source is already the install
    // target.
    ASSERT_TRUE(QDir().rename(app, installed));
    environment.helperBundle = installed + QStringLiteral("/Contents/XPCServices/QuorvaleInstaller.xpc");
    const QByteArray marked = QFile::encodeName(installed + QStringLiteral("/Contents/Resources/marker.txt"));
    // Sets a download origin attribute; the length 9 is the length of the string. It is skipped
    // where the file system rejects user attributes.
    if (::setxattr(marked.constData(), "user.xdg.origin.url", "https://x", 9, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user extended attributes";
    }
    copies->add(clientPID, {appID, 1s});
    copies->add(8, {appID, 1s});
    // A snapshot of the home, taken to show that an install in place copies and moves nothing.
    const auto before = test::treeContents(home);

    const auto reply = installer().install();

    EXPECT_EQ(reply, (MacInstallHelping::InstallReply{installed, 0, std::nullopt}));
    // Only --qv-installed is passed; there is no --qv-installed-from because source and target are
    // the same bundle.
    EXPECT_EQ(launcher->opened, QStringList{installed + QStringLiteral("|--qv-installed")});
    EXPECT_EQ(copies->sent, QStringList{QStringLiteral("TERM 8")});
    // A negative result means the origin attribute is gone: an install in place still clears the
    // download mark.
    EXPECT_LT(::getxattr(marked.constData(), "user.xdg.origin.url", nullptr, 0), 0);
    EXPECT_EQ(test::treeContents(home), before);
    EXPECT_EQ(launched(environment.userDataFolder),
              installed + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"))
        << "a reinstall in place writes the launcher's entry again";
}

TEST_F(HelperTree, OpenOnlyOpensAnInstalledCopyWithoutChangingAnything) {
    // Nothing is installed yet, so there is nothing to open.
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt);
    const QString installed = home + QStringLiteral("/Applications/Quorvale Tracker.app");
    ASSERT_TRUE(test::makeBundle(installed, appID, QStringLiteral("6")));
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt) << "an unsigned copy counts as absent";
    ASSERT_TRUE(CodeSignature::sign(installed, appID, QStringLiteral("TEAM1"), key));
    const auto before = test::treeContents(m_root.path());

    EXPECT_EQ(installer().openInstalledIfCurrent(), installed);
    // Opening an installed copy passes no arguments, which leaves only the separator after the
    // path.
    EXPECT_EQ(launcher->opened, QStringList{installed + u'|'});
    // A nonzero launcher failure makes the open report nothing, even though the copy is valid.
    launcher->failure = 2;
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt);
    // Opening an installed copy changes no file and signals no running copy.
    EXPECT_EQ(test::treeContents(m_root.path()), before);
    EXPECT_TRUE(copies->sent.isEmpty());
}

// The caller's end, as the helper sees it: finishing the request keeps it waiting; closing it (at
// its time limit, or by ending) is giving up.
TEST(ServiceDelegate, CallerWaitsUntilItClosesItsEnd) {
    int ends[2];
    // ends[0] plays the caller and ends[1] the helper.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_TRUE(ServiceDelegate::callerWaits(ends[1]));
    // A half-close of the caller's writing side still counts as waiting; only closing the caller's
    // end entirely makes callerWaits false.
    ASSERT_EQ(::shutdown(ends[0], SHUT_WR), 0);
    EXPECT_TRUE(ServiceDelegate::callerWaits(ends[1]));
    ::close(ends[0]);
    EXPECT_FALSE(ServiceDelegate::callerWaits(ends[1]));
    ::close(ends[1]);
}

// A copy another account could have changed is never opened; nor is any copy once the caller has
// given up waiting.
TEST_F(HelperTree, OpenOnlyOpensNoCopyOthersCouldChangeAndNothingForAGoneCaller) {
    const QString installed = home + QStringLiteral("/Applications/") + MacInstallPlan::appFileName();
    ASSERT_TRUE(test::makeBundle(installed, appID, QStringLiteral("6")));
    ASSERT_TRUE(CodeSignature::sign(installed, appID, QStringLiteral("TEAM1"), key));
    const QByteArray resource =
        QFile::encodeName(installed + QStringLiteral("/Contents/Resources/marker.txt"));
    // A resource any account can write makes the copy unopenable. Permissions are restored before
    // the next check so that each refusal has a single cause.
    ASSERT_EQ(::chmod(resource.constData(), 0666), 0);
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt);
    ASSERT_EQ(::chmod(resource.constData(), 0644), 0);
    // A folder any account can write, holding the copy, is refused the same way.
    ASSERT_EQ(::chmod(QFile::encodeName(home + QStringLiteral("/Applications")).constData(), 0777), 0);
    EXPECT_EQ(installer().openInstalledIfCurrent(), std::nullopt);
    ASSERT_EQ(::chmod(QFile::encodeName(home + QStringLiteral("/Applications")).constData(), 0755), 0);
    EXPECT_TRUE(launcher->opened.isEmpty());

    Installer gone = installer();
    // Overriding callerWaits to report a gone caller stops the open before the launcher is called.
    gone.setCallerWaits([] { return false; });
    EXPECT_EQ(gone.openInstalledIfCurrent(), std::nullopt);
    EXPECT_TRUE(launcher->opened.isEmpty());
    // A fresh Installer opens the same copy, so the earlier refusals came from the permissions and
    // the gone caller, not from the copy itself.
    EXPECT_EQ(installer().openInstalledIfCurrent(), installed);
}

TEST_F(HelperTree, QuittingCopiesWaitsThenForces) {
    const struct {
        const char* name;
        test::FakeRunningCopies::Copy copy;
        QStringList sent;
        std::chrono::milliseconds waited;
    } cases[] = {
        {"quits at once", {appID, 0ms}, {QStringLiteral("TERM 9")}, 0ms},
        {"quits after a second", {appID, 1000ms}, {QStringLiteral("TERM 9")}, 1000ms},
        {"ignores the request",
         {appID, std::nullopt},
         {QStringLiteral("TERM 9"), QStringLiteral("KILL 9")},
         8000ms},
        {"cannot be ended (like EPERM)",
         {appID, std::nullopt, true},
         {QStringLiteral("TERM 9"), QStringLiteral("KILL 9")},
         11000ms},
        {"another application", {QStringLiteral("com.example.Other"), std::nullopt}, {}, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake, so the sent signals do not build up across cases.
        copies = std::make_shared<test::FakeRunningCopies>([this] { return now; });
        environment.runningCopies = copies;
        // The client copy never quits, yet "quits at once" expects 0 ms, so the installer never
        // waits for the client.
        copies->add(clientPID, {appID, std::nullopt});
        copies->add(9, c.copy);
        const auto start = now;

        installer().quitRunningCopies();

        // A copy that ignores TERM costs 8 s before KILL. One that also survives KILL costs 11 s
        // in all, so the wait after KILL is 3 s.
        EXPECT_EQ(copies->sent, c.sent);
        EXPECT_GE(now - start, c.waited);
        // Allows up to 200 ms of overshoot past each expected wait.
        EXPECT_LE(now - start, c.waited + 200ms);
    }
}

TEST_F(HelperTree, EjectOnlyDetachesAReadOnlyImageHoldingTheApp) {
    const QString volume = m_root.path() + QStringLiteral("/Downloads");
    const struct {
        const char* name;
        bool readOnly;
        bool image;
        QString source;
        bool ejected;
        int detachCalls;
    } cases[] = {
        {"read-only image with the app", true, true, app, true, 1},
        {"writable volume", false, true, app, false, 0},
        {"read-only, not an image", true, false, app, false, 0},
        {"not the app", true, true, volume + QStringLiteral("/Other.app"), false, 0},
        {"unknown volume", true, true, QStringLiteral("/nowhere/X.app"), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images = std::make_shared<test::FakeDiskImages>();
        environment.diskImages = images;
        // For the unknown-volume case no volume is registered, so the source's volume cannot be
        // looked up.
        if (!c.source.startsWith(u"/nowhere")) {
            images->volumes.insert(volume, c.readOnly);
        }
        if (c.image) {
            images->images.insert(volume);
        }
        // Ejecting needs all four conditions at once: a known volume that is read-only, is a disk
        // image and holds the app itself.
        EXPECT_EQ(installer().eject(c.source), c.ejected);
        EXPECT_EQ(images->detached.size(), c.detachCalls);
    }

    // The root volume is refused even when it is a read-only image.
    images->volumes = {{QStringLiteral("/"), true}};
    images->images = {QStringLiteral("/")};
    images->detached.clear();
    EXPECT_FALSE(installer().eject(app));
    EXPECT_TRUE(images->detached.isEmpty());

    // A busy image is tried twelve times, a second apart.
    images->volumes = {{volume, true}};
    images->images = {volume};
    // A nonzero status is a failed detach.
    images->detachStatus = [](int) { return 1; };
    const auto start = now;
    EXPECT_FALSE(installer().eject(app));
    EXPECT_EQ(images->detached.size(), 12);
    // Twelve failed attempts cost exactly twelve seconds of virtual time, one second per attempt.
    EXPECT_EQ(now - start, 12s);
    images->detached.clear();
    // Attempts are numbered from 1. Attempts 1 and 2 return 1 and attempt 3 returns 0, which gives
    // three detach calls and a successful eject.
    images->detachStatus = [](int attempt) { return attempt < 3 ? 1 : 0; };
    EXPECT_TRUE(installer().eject(app));
    EXPECT_EQ(images->detached.size(), 3);
}

} // namespace
} // namespace qv
