#include "MacMonitor/Sources/Install/MacInstallHelperConnection.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/CodeSignature.h"
#include "Platform/FileTree.h"
#include "Tests/Install/DesktopEntryTools.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/PrivateMounts.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The stand-in's signed test bundle: the real install helper with a small stand-in for the
// application that calls it on request and records how it was started.
const QString builtBundle = QStringLiteral(QV_STANDIN_BUNDLE_DIR);
const QString builtHelper = MacInstallHelperConnection::helperExecutable(builtBundle);
const MacInstallHelping::InstallReply defaultInstallReply{std::nullopt, 3, std::nullopt};

// The test process is not the application, so the real helper refuses it before reading anything:
// every call ends at once (well before its limit); the install as the plain failure, the others with
// their default answer.
TEST(InstallHelperConnection, CallerThatIsNotTheApplicationGetsNoReply) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::install(builtHelper, 30s), 40s),
              (MacInstallHelping::InstallReply{std::nullopt, 2, std::nullopt}));
    EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::openInstalledIfCurrent(builtHelper, 30s), 40s),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::eject(builtHelper, builtBundle, 30s), 40s),
              false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the refusal should not wait for the limit";
}

TEST(InstallHelperConnection, MissingSilentOrGarbledHelperGivesTheDefault) {
    QTemporaryDir root;
    EXPECT_EQ(test::runCoroutine(
                  MacInstallHelperConnection::install(root.path() + QStringLiteral("/none"), 30s), 5s),
              defaultInstallReply);

    // The connection is the helper's standard input; it answers on the same descriptor.
    const struct {
        const char* name;
        QByteArray script;
    } helpers[] = {
        {"never answers", "#!/bin/sh\nexec sleep 3\n"},
        {"answers garbage", "#!/bin/sh\ncat > /dev/null\nprintf 'not json' >&0\n"},
        {"answers out of range",
         "#!/bin/sh\ncat > /dev/null\nprintf '{\"path\":null,\"outcome\":1e99,\"message\":null}' >&0\n"},
        {"answers too much", "#!/bin/sh\ncat > /dev/null\nhead -c 200000 /dev/zero >&0\n"},
    };
    for (const auto& helper : helpers) {
        SCOPED_TRACE(helper.name);
        const QString path = root.path() + QStringLiteral("/helper");
        ASSERT_TRUE(test::writeFile(path, helper.script));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::install(path, 500ms), 5s),
                  defaultInstallReply);
        EXPECT_EQ(
            test::runCoroutine(MacInstallHelperConnection::eject(path, QStringLiteral("/x"), 500ms), 5s),
            false);
    }

    // A well-formed answer with any outcome number is passed on as sent.
    const QString path = root.path() + QStringLiteral("/helper");
    ASSERT_TRUE(test::writeFile(path, "#!/bin/sh\ncat > /dev/null\nprintf '{\"path\":\"/p q\",\"outcome\":7,"
                                      "\"message\":\"m\"}' >&0\n"));
    EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::install(path, 5s), 10s),
              (MacInstallHelping::InstallReply{QStringLiteral("/p q"), 7, QStringLiteral("m")}));
}

// Runs shell scripts as the real caller would, inside private mount and process namespaces: the
// system Applications folder is an empty read-only folder there, the helper sees only the
// processes of the test, and the password database names a private home for this account, so
// the real lookup finds it. $HOME names another, foreign home with a planted copy of a higher
// build that must never be opened or touched.
class HelperEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        root = m_root.path();
        home = root + QStringLiteral("/home \"q\" 'x'");
        applications = home + QStringLiteral("/Applications");
        target = applications + u'/' + MacInstallPlan::appFileName();
        records = root + QStringLiteral("/records");
        keep = root + QStringLiteral("/keep");
        ASSERT_TRUE(QDir().mkpath(records));
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(test::writeFile(keep, ""));

        // The password database with this account's home replaced.
        const auto passwd = test::PrivateMounts::passwordDatabaseWithHome(home);
        ASSERT_TRUE(passwd.has_value());
        ASSERT_TRUE(test::writeFile(root + QStringLiteral("/passwd"), *passwd));

        // The foreign home $HOME names, with an unsigned copy of a much higher build that would
        // leave a mark if it ever ran.
        foreignCopy = root + QStringLiteral("/foreign/Applications/") + MacInstallPlan::appFileName();
        ASSERT_TRUE(test::makeBundle(foreignCopy, MacInstallPlan::appBundleID(), QStringLiteral("999")));
        ASSERT_TRUE(test::writeFile(foreignCopy + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"),
                                    "#!/bin/sh\ntouch \"$QV_RECORDS_OUT/planted-ran\"\n"));
        foreignBefore = test::treeContents(foreignCopy);
    }

    void TearDown() override {
        finish();
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/planted-ran"))) << "the planted copy ran";
        EXPECT_EQ(test::treeContents(foreignCopy), foreignBefore);
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/foreign/.local")));
    }

    // Starts `script` as the caller's shell with QV_CALLER naming `caller`'s executable where the
    // namespace shows it (a build tree below /opt is seen elsewhere, so the built bundle does not
    // count as installed). False (with the reason in `skipReason`) when the namespaces cannot be made
    // here.
    bool start(const QByteArray& script, const QString& caller, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/foreign"));
        // The launcher's entries go to the account's data folder, never the tester's.
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("QV_CALLER"),
                           test::PrivateMounts::seenAs(caller) +
                               QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
        environment.insert(QStringLiteral("QV_STANDIN_RECORD_DIR"), records);
        environment.insert(QStringLiteral("QV_RECORDS_OUT"), root);
        environment.insert(QStringLiteral("QV_KEEP"), keep);
        environment.insert(extra);
        run.setProcessEnvironment(environment);
        // The shared /tmp may be written by everyone, so the helper uses nothing below it: here it is
        // a folder only root may change, with the test's folder and the build tree kept visible.
        const QByteArray prologue = test::PrivateMounts::commands({root, QStringLiteral(QV_BINARY_DIR)},
                                                                  root + QStringLiteral("/passwd")) +
                                    "echo ready\n";
        const QByteArray epilogue = R"(
echo done
while [ -e "$QV_KEEP" ]; do sleep 0.05; done
)";
        run.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                   QStringLiteral("--mount-proc"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QString::fromUtf8(prologue + script + epilogue)});
        if (readLine() == u"ready") {
            return true;
        }
        run.waitForFinished(5000);
        skipReason = "cannot make private mount and process namespaces here (unshare said: " +
                     run.readAllStandardError().trimmed().toStdString() + ")";
        return false;
    }

    std::optional<QString> readLine(std::chrono::seconds wait = 90s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!run.canReadLine()) {
            if (run.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > until) {
                return std::nullopt;
            }
            run.waitForReadyRead(200);
        }
        lines << QString::fromUtf8(run.readLine()).chopped(1);
        return lines.last();
    }

    // Ends the script (and with it every process in its namespace).
    void finish() {
        QFile::remove(keep);
        if (run.state() != QProcess::NotRunning) {
            run.closeWriteChannel();
            if (!run.waitForFinished(10000)) {
                run.kill();
                run.waitForFinished(5000);
            }
        }
    }

    // A copy of the built bundle at `path`, signed again after `change` (when given).
    ::testing::AssertionResult download(const QString& path,
                                        const std::function<bool(const QString&)>& change = {}) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !FileTree::copy(builtBundle, path)) {
            return ::testing::AssertionFailure() << "cannot copy the built bundle";
        }
        if (change && !change(path)) {
            return ::testing::AssertionFailure() << "cannot change the copy";
        }
        return ::testing::AssertionSuccess();
    }

    // Every entry below `path` whose mode is not what an installed copy has, as "path mode".
    static QStringList oddModes(const QString& path) {
        QStringList odd;
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList entries{path};
        while (it.hasNext()) {
            entries << it.next();
        }
        for (const QString& entry : entries) {
            struct stat info {};
            if (::lstat(QFile::encodeName(entry).constData(), &info) != 0 || S_ISLNK(info.st_mode)) {
                continue;
            }
            const mode_t mode = info.st_mode & 07777;
            const bool expected = S_ISDIR(info.st_mode) ? mode == 0755 : mode == 0755 || mode == 0644;
            if (!expected || info.st_uid != ::getuid()) {
                odd << QStringLiteral("%1 %2 uid %3")
                           .arg(entry)
                           .arg(mode, 4, 8, QChar(u'0'))
                           .arg(info.st_uid);
            }
        }
        return odd;
    }

    // Below /tmp, which the namespace replaces with a folder only root may change (see `start`), so
    // the private home passes the helper's checks from / down.
    QTemporaryDir m_root{QStringLiteral("/tmp/qv-install-XXXXXX")};
    QString root;
    QString home;
    QString applications;
    QString target;
    QString records;
    QString keep;
    QString foreignCopy;
    QMap<QString, QByteArray> foreignBefore;
    QProcess run;
    QStringList lines;
    std::string skipReason;
};

// The built bundle installed for real by its own helper, called by the bundle's own executable:
// over an older running copy, twice at once, then opened by the open-only request.
TEST_F(HelperEndToEnd, InstallsTheBuiltBundleIntoTheAccountsHome) {
    // An older build already installed, and running.
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(FileTree::copy(builtBundle, target, FileTree::Modes::installed));
    const auto downgrade = [&] {
        return test::writeFile(target + QStringLiteral("/Contents/Info.plist"),
                               test::infoPlist(MacInstallPlan::appBundleID(), QStringLiteral("0")));
    };
    ASSERT_TRUE(downgrade());

    const QByteArray script = R"(
"$QV_OLD" &
old=$!
i=0
while [ ! -e "$QV_STANDIN_RECORD_DIR/$old" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
echo "old-copy=$old"
"$QV_CALLER" --stand-in-call install
wait $old
echo "old-copy-status=$?"
echo "downgrade" ; read answer
"$QV_CALLER" --stand-in-call install > "$QV_RECORDS_OUT/a" &
"$QV_CALLER" --stand-in-call install > "$QV_RECORDS_OUT/b" &
wait
cat "$QV_RECORDS_OUT/a" "$QV_RECORDS_OUT/b"
echo "end-concurrent"
"$QV_CALLER" --stand-in-call open
)";
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QV_OLD"), target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    if (!start(script, builtBundle, extra)) {
        GTEST_SKIP() << skipReason;
    }
    const auto first = readLine();
    ASSERT_TRUE(first && first->startsWith(u"old-copy=")) << run.readAllStandardError().toStdString();
    const QString oldPid = first->section(u'=', 1);

    // One install over the running older copy.
    const auto installed = readLine();
    ASSERT_TRUE(installed.has_value()) << run.readAllStandardError().toStdString();
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(installed->toUtf8()),
              (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    EXPECT_EQ(readLine(), QStringLiteral("old-copy-status=0")) << "asked to quit, and it did";
    EXPECT_EQ(test::treeContents(target), test::treeContents(builtBundle));

    // The launcher shows the installed copy, with the bundle's icon, from the account's home.
    const QString dataFolder = home + QStringLiteral("/.local/share");
    const QString entry = dataFolder + QStringLiteral("/applications/") + MacLauncherEntry::fileName();
    EXPECT_EQ(MacLauncherEntry::programOf(entry), target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    EXPECT_EQ(test::validateDesktopEntry(entry).value_or(QString()), QString());
    const auto menus = test::desktopMenus(MacLauncherEntry::fileName(), dataFolder,
                                          {QStringLiteral("/usr/share")}, root + QStringLiteral("/config"));
    if (menus.unavailable.isEmpty()) {
        EXPECT_EQ(menus.failure, QString());
        EXPECT_TRUE(menus.glibFound && menus.glibShown) << "GLib's launcher does not list the entry";
        EXPECT_TRUE(menus.xfceFound && menus.xfceShown) << "Xfce's menu does not show the entry";
    }
    EXPECT_EQ(test::treeContents(dataFolder + QStringLiteral("/icons/hicolor")),
              test::treeContents(MacLauncherEntry::bundleIconFolder(builtBundle)));

    // Two installs at once over an older build again. Each quits the other's caller as a running
    // copy of the application, so either may be ended before its answer comes; what must hold is
    // one whole installed copy and nothing else left in the folder.
    EXPECT_EQ(readLine(), QStringLiteral("downgrade"));
    ASSERT_TRUE(downgrade());
    run.write("go\n");
    for (auto reply = readLine(); reply && *reply != u"end-concurrent"; reply = readLine()) {
        const auto decoded = MacInstallHelping::decodeInstallReply(reply->toUtf8());
        ASSERT_TRUE(decoded.has_value()) << reply->toStdString();
        EXPECT_TRUE(decoded->outcome == 0 || decoded->outcome == 3) << reply->toStdString();
    }
    EXPECT_EQ(test::treeContents(target), test::treeContents(builtBundle));
    const auto folderEntries = [&] {
        return QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    for (int i = 0; i < 100 && folderEntries() != QStringList{MacInstallPlan::appFileName()}; ++i) {
        QThread::msleep(50);
    }
    EXPECT_EQ(folderEntries(), QStringList{MacInstallPlan::appFileName()});

    // The same build installed: the open-only request opens it (not the planted higher build).
    const auto opened = readLine();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(MacInstallHelping::decodeOpenReply(opened->toUtf8()),
              std::optional<std::optional<QString>>(target));
    EXPECT_EQ(readLine(), QStringLiteral("done"));

    // The freshly installed copy was started with where it came from.
    bool launchedWithOrigin = false;
    for (int i = 0; i < 100 && !launchedWithOrigin; ++i) {
        const auto recorded = test::treeContents(records);
        for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
            launchedWithOrigin |=
                it.key() != oldPid && it.value() == (QStringLiteral("--qv-installed\n--qv-installed-from\n") +
                                                     test::PrivateMounts::seenAs(builtBundle))
                                                        .toUtf8();
        }
        QThread::msleep(50);
    }
    EXPECT_TRUE(launchedWithOrigin) << lines.join(u'\n').toStdString();
    EXPECT_EQ(oddModes(target), QStringList{});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/") + MacInstallPlan::appFileName()));
}

// A folder on the way to the Applications folder that someone else may change makes that folder
// unusable: nothing is installed there, and a copy installed below it is neither opened nor
// replaced.
TEST_F(HelperEndToEnd, AFolderOthersMayChangeOnTheWayIsNotUsed) {
    const QByteArray script = R"(
while read step && [ "$step" != end ]; do "$QV_CALLER" --stand-in-call "$step"; done
)";
    if (!start(script, builtBundle)) {
        GTEST_SKIP() << skipReason;
    }
    const QByteArray native = QFile::encodeName(home);
    const auto writableBy = [](const QString& path, mode_t mode) {
        return [path, mode] { return ::chmod(QFile::encodeName(path).constData(), mode) == 0; };
    };
    const struct {
        const char* name;
        std::function<bool()> change;
        bool installed = false;
    } cases[] = {
        {"the home writable by its group", writableBy(home, 0775)},
        {"the home another account's", [&] { return ::chown(native.constData(), 4321, 4321) == 0; }},
        {"the folder above the home writable by everyone", writableBy(root, 01777)},
        {"the Applications folder writable by everyone",
         [&] { return QDir().mkpath(applications) && writableBy(applications, 0777)(); }},
        {"a copy installed below a home writable by its group", writableBy(home, 0775), true},
    };
    const QString noFolder =
        QStringLiteral("/opt: cannot write there; %1: cannot write there").arg(applications);
    const QString oldCopy = applications + QStringLiteral(": the old copy cannot be changed");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
        ASSERT_EQ(::chown(native.constData(), ::getuid(), ::getgid()), 0);
        ASSERT_EQ(::chmod(native.constData(), 0755), 0);
        ASSERT_TRUE(QDir(applications).removeRecursively());
        if (c.installed) {
            ASSERT_TRUE(QDir().mkpath(applications));
            ASSERT_TRUE(FileTree::copy(builtBundle, target, FileTree::Modes::installed));
        }
        const auto before = test::treeContents(applications);
        ASSERT_TRUE(c.change());

        run.write("install\n");
        const auto installed = readLine();
        ASSERT_TRUE(installed.has_value()) << run.readAllStandardError().toStdString();
        const MacInstallHelping::InstallReply refusal =
            c.installed ? MacInstallHelping::InstallReply{std::nullopt, 3, oldCopy}
                        : MacInstallHelping::InstallReply{std::nullopt, 2, noFolder};
        EXPECT_EQ(MacInstallHelping::decodeInstallReply(installed->toUtf8()), refusal);
        run.write("open\n");
        EXPECT_EQ(MacInstallHelping::decodeOpenReply(readLine().value_or(QString()).toUtf8()),
                  std::optional<std::optional<QString>>(std::optional<QString>()));
        EXPECT_EQ(test::treeContents(applications), before);
        EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  c.installed ? QStringList{MacInstallPlan::appFileName()} : QStringList{});
    }
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
    run.write("end\n");
    EXPECT_EQ(readLine(), QStringLiteral("done"));
    EXPECT_TRUE(test::treeContents(records).isEmpty()) << "no copy was started";
}

// The Applications folder is swapped for a link elsewhere right after the helper checked it (when
// it first opens something inside it; the open waits until the swap is done): the install still
// goes into the folder it checked, through the folder's descriptor, and the copy that starts is
// that one. Nothing lands where the link points.
TEST_F(HelperEndToEnd, AFolderSwappedAfterItsCheckDoesNotRedirectTheInstall) {
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    const QString checked = home + QStringLiteral("/checked");
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(applications).constData(), &folder), 0);

    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (watch < 0) {
        GTEST_SKIP() << "cannot watch opens with fanotify here (" << std::strerror(errno) << ")";
    }
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    if (::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        QFile::encodeName(applications).constData()) != 0) {
        GTEST_SKIP() << "no fanotify permission events here (" << std::strerror(errno) << ")";
    }
    std::atomic<bool> stop = false;
    std::atomic<bool> swapped = false;
    std::thread answering([&] {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                 FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                struct stat opened {};
                if (!swapped && ::fstat(event->fd, &opened) == 0 && opened.st_ino != folder.st_ino) {
                    swapped = std::rename(QFile::encodeName(applications).constData(),
                                          QFile::encodeName(checked).constData()) == 0 &&
                              ::symlink(QFile::encodeName(elsewhere).constData(),
                                        QFile::encodeName(applications).constData()) == 0;
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t written = ::write(watch, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    });
    const auto join = qScopeGuard([&] {
        stop = true;
        answering.join();
    });

    if (!start("\"$QV_CALLER\" --stand-in-call install\n", builtBundle)) {
        GTEST_SKIP() << skipReason;
    }
    const auto reply = readLine();
    ASSERT_TRUE(reply.has_value()) << run.readAllStandardError().toStdString();
    EXPECT_TRUE(swapped) << "the folder was not swapped after its check";
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(reply->toUtf8()),
              (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    EXPECT_EQ(test::treeContents(checked + u'/' + MacInstallPlan::appFileName()),
              test::treeContents(builtBundle));
    EXPECT_EQ(QDir(checked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{MacInstallPlan::appFileName()});
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    // The copy that started is the one installed in the checked folder.
    bool started = false;
    for (int i = 0; i < 100 && !started; ++i) {
        started = test::treeContents(records).size() == 1;
        QThread::msleep(50);
    }
    EXPECT_TRUE(started) << lines.join(u'\n').toStdString();
}

// An archive unpacked by root keeps world-writable and set-id modes; they are not part of the
// signature, so the download installs, but the installed copy has only 0755 and 0644.
TEST_F(HelperEndToEnd, DownloadModesAreNotInstalled) {
    const QString downloaded = root + QStringLiteral("/Downloads/") + MacInstallPlan::appFileName();
    ASSERT_TRUE(download(downloaded, [](const QString& path) {
        const QByteArray bundle = QFile::encodeName(path);
        return std::system(("chmod -R a+w '" + bundle + "' && chmod +t '" + bundle +
                            "/Contents' && chmod u+s,g+s '" + bundle + "/Contents/MacOS/QuorvaleMonitor'")
                               .constData()) == 0;
    }));
    ASSERT_NE(oddModes(downloaded), QStringList{});
    if (!start("\"$QV_CALLER\" --stand-in-call install\n", downloaded)) {
        GTEST_SKIP() << skipReason;
    }
    const auto reply = readLine();
    ASSERT_TRUE(reply.has_value()) << run.readAllStandardError().toStdString();
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(reply->toUtf8()),
              (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    EXPECT_EQ(test::treeContents(target), test::treeContents(builtBundle));
    EXPECT_EQ(oddModes(target), QStringList{});
}

// An entry the signature does not list (here an empty folder) makes the download untrusted: the
// helper refuses its caller, which the application reports as the plain install failure, and
// nothing is installed.
TEST_F(HelperEndToEnd, AnAddedFolderIsRefusedAsThePlainFailure) {
    const QString downloaded = root + QStringLiteral("/Downloads/") + MacInstallPlan::appFileName();
    ASSERT_TRUE(download(downloaded, [](const QString& path) {
        return QDir().mkpath(path + QStringLiteral("/Contents/Resources/Extra"));
    }));
    if (!start("\"$QV_CALLER\" --stand-in-call install\n\"$QV_CALLER\" --stand-in-call open\n", downloaded)) {
        GTEST_SKIP() << skipReason;
    }
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(readLine().value_or(QString()).toUtf8()),
              (MacInstallHelping::InstallReply{std::nullopt, 2, std::nullopt}));
    EXPECT_EQ(MacInstallHelping::decodeOpenReply(readLine().value_or(QString()).toUtf8()),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_FALSE(QFileInfo::exists(applications + u'/' + MacInstallPlan::appFileName()));
}

// A pipe where an installed copy's Info.plist should be: the helper does not wait on it, the
// open-only request answers at once and the install goes on around it; no helper is left behind.
TEST_F(HelperEndToEnd, APipeForAnInfoPlistDoesNotHangTheHelper) {
    const QString piped = applications + QStringLiteral("/Quorvale Tracker.app");
    ASSERT_TRUE(QDir().mkpath(piped + QStringLiteral("/Contents")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped + QStringLiteral("/Contents/Info.plist")).constData(), 0644),
              0);
    const QByteArray script = R"sh(
start=$(date +%s%N)
"$QV_CALLER" --stand-in-call open
echo "open-ms=$(( ($(date +%s%N) - start) / 1000000 ))"
"$QV_CALLER" --stand-in-call install
sleep 0.5
echo "helpers=$(pgrep -x QuorvaleInstall | wc -l)"
)sh";
    if (!start(script, builtBundle)) {
        GTEST_SKIP() << skipReason;
    }
    EXPECT_EQ(MacInstallHelping::decodeOpenReply(readLine().value_or(QString()).toUtf8()),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    const auto openTime = readLine();
    ASSERT_TRUE(openTime && openTime->startsWith(u"open-ms=")) << lines.join(u'\n').toStdString();
    EXPECT_LT(openTime->section(u'=', 1).toInt(), 6000) << "answered within the application's limit";
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(readLine().value_or(QString()).toUtf8()),
              (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    EXPECT_EQ(readLine(), QStringLiteral("helpers=0"));
}

// The download on a slow medium (a read-only loop device read at 4 MB/s through the block I/O
// controller) with 40 MB of resources: reading the whole bundle would take over ten seconds, but
// the open-only request reads only the signature and the listing there and answers within the
// application's 6-second limit, opening the installed copy. The two programs are read before the
// medium is slowed down: the caller runs already, and how long a program takes to load (much
// longer in an instrumented build) is not what is measured here.
TEST_F(HelperEndToEnd, OpenOnlyAnswersInTimeFromASlowMedium) {
    const QString source = root + QStringLiteral("/image/") + MacInstallPlan::appFileName();
    ASSERT_TRUE(download(source, [](const QString& path) {
        QFile payload(path + QStringLiteral("/Contents/Resources/payload.bin"));
        if (!QDir().mkpath(path + QStringLiteral("/Contents/Resources")) ||
            !payload.open(QIODevice::WriteOnly)) {
            return false;
        }
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 40; ++i) {
            for (qsizetype j = 0; j < block.size(); j += 8) {
                const quint64 value = (quint64(i) << 32 | quint64(j)) * 0x9E3779B97F4A7C15ull;
                std::memcpy(block.data() + j, &value, 8);
            }
            if (payload.write(block) != block.size()) {
                return false;
            }
        }
        payload.close();
        QFile key(QStringLiteral(QV_SIGNING_KEY_FILE));
        return key.open(QIODevice::ReadOnly) &&
               CodeSignature::sign(path, MacInstallPlan::appBundleID(), QStringLiteral(QV_TEAM_IDENTIFIER),
                                   key.readAll())
                   .has_value();
    }));
    // The same build installed already.
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(FileTree::copy(source, target, FileTree::Modes::installed));

    const QString image = root + QStringLiteral("/slow.img");
    QProcess tool;
    tool.start(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-d"),
                                             root + QStringLiteral("/image"), image, QStringLiteral("80M")});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        GTEST_SKIP() << "cannot make a file system image here (mkfs.ext4: "
                     << tool.readAllStandardError().trimmed().toStdString() << ")";
    }
    tool.start(QStringLiteral("losetup"),
               {QStringLiteral("--find"), QStringLiteral("--show"), QStringLiteral("--read-only"), image});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) {
        GTEST_SKIP() << "cannot attach a loop device here (losetup: "
                     << tool.readAllStandardError().trimmed().toStdString() << ")";
    }
    const QString device = QString::fromUtf8(tool.readAllStandardOutput().trimmed());
    const auto detach = qScopeGuard([&] {
        finish();
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), device});
    });
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(device).constData(), &info), 0);
    const QString cgroup = QStringLiteral("/sys/fs/cgroup/blkio/qv-install-slow-%1").arg(::getpid());
    QFile limit(cgroup + QStringLiteral("/blkio.throttle.read_bps_device"));
    if (!QDir().mkpath(cgroup) || !limit.open(QIODevice::WriteOnly) ||
        limit.write(
            QStringLiteral("%1:%2 4000000\n").arg(major(info.st_rdev)).arg(minor(info.st_rdev)).toUtf8()) <
            0 ||
        !limit.flush()) {
        QDir().rmdir(cgroup);
        GTEST_SKIP() << "no block I/O controller to slow the medium down here (" << cgroup.toStdString()
                     << ")";
    }
    limit.close();
    const auto removeGroup = qScopeGuard([&] {
        finish();
        for (int i = 0; i < 50 && !QDir().rmdir(cgroup); ++i) {
            QThread::msleep(100);
        }
    });

    const QByteArray script = R"sh(
mkdir -p "$QV_RECORDS_OUT/slow" && mount -o ro "$QV_DEVICE" "$QV_RECORDS_OUT/slow" || exit 96
cat "$QV_CALLER" "$QV_HELPER" > /dev/null
echo $$ > "$QV_CGROUP/cgroup.procs"
start=$(date +%s%N)
"$QV_CALLER" --stand-in-call open
echo "open-ms=$(( ($(date +%s%N) - start) / 1000000 ))"
)sh";
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("QV_DEVICE"), device);
    extra.insert(QStringLiteral("QV_CGROUP"), cgroup);
    extra.insert(QStringLiteral("QV_HELPER"),
                 MacInstallHelperConnection::helperExecutable(root + QStringLiteral("/slow/") +
                                                              MacInstallPlan::appFileName()));
    if (!start(script, root + QStringLiteral("/slow/") + MacInstallPlan::appFileName(), extra)) {
        GTEST_SKIP() << skipReason;
    }
    const auto opened = readLine();
    ASSERT_TRUE(opened.has_value()) << run.readAllStandardError().toStdString();
    EXPECT_EQ(MacInstallHelping::decodeOpenReply(opened->toUtf8()),
              std::optional<std::optional<QString>>(target));
    const auto openTime = readLine();
    ASSERT_TRUE(openTime && openTime->startsWith(u"open-ms=")) << lines.join(u'\n').toStdString();
    EXPECT_LT(openTime->section(u'=', 1).toInt(), 6000) << "answered within the application's limit";
}

} // namespace
} // namespace qv
