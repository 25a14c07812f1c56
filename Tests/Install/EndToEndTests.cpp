#include "MacMonitor/Sources/Install/MacInstallHelperConnection.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/FileTree.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// The stand-in's signed test bundle: the real install helper with a small stand-in for the
// application that calls it on request and records how it was started.
const QString builtBundle = QStringLiteral(QV_STANDIN_BUNDLE_DIR);
const QString builtHelper = MacInstallHelperConnection::helperExecutable(builtBundle);
const MacInstallHelping::InstallReply defaultInstallReply{std::nullopt, 3, std::nullopt};

// The test process is not the application, so the real helper refuses it before reading anything:
// every call ends at once (well before its limit) with its default answer.
TEST(InstallHelperConnection, CallerThatIsNotTheApplicationGetsNoReply) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::runCoroutine(MacInstallHelperConnection::install(builtHelper, 30s), 40s),
              defaultInstallReply);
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

// The built bundle installed for real by its own helper, called by the bundle's own executable,
// inside private mount and process namespaces: the system Applications folder is read-only there,
// and the helper sees only the processes of this test.
TEST(InstallHelperEndToEnd, InstallsTheBuiltBundleIntoATemporaryHome) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.path() + QStringLiteral("/home \"q\" 'x'\nnl");
    const QString applications = home + QStringLiteral("/Applications");
    const QString target = applications + u'/' + MacInstallPlan::appFileName();
    const QString records = root.path() + QStringLiteral("/records");
    const QString keep = root.path() + QStringLiteral("/keep");
    ASSERT_TRUE(QDir().mkpath(records));
    ASSERT_TRUE(test::writeFile(keep, ""));

    // An older build already installed, and running.
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(FileTree::copy(builtBundle, target));
    const auto downgrade = [&] {
        return test::writeFile(target + QStringLiteral("/Contents/Info.plist"),
                               test::infoPlist(MacInstallPlan::appBundleID(), QStringLiteral("0")));
    };
    ASSERT_TRUE(downgrade());

    const QByteArray script = R"(
mount -t tmpfs -o ro qv-system-applications /opt || exit 97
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
echo "done"
while [ -e "$QV_KEEP" ]; do sleep 0.05; done
)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("QV_OLD"), target + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    environment.insert(QStringLiteral("QV_CALLER"),
                       builtBundle + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    environment.insert(QStringLiteral("QV_STANDIN_RECORD_DIR"), records);
    environment.insert(QStringLiteral("QV_RECORDS_OUT"), root.path());
    environment.insert(QStringLiteral("QV_KEEP"), keep);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("--mount"), QStringLiteral("--pid"), QStringLiteral("--fork"),
               QStringLiteral("--mount-proc"), QStringLiteral("sh"), QStringLiteral("-c"),
               QString::fromUtf8(script)});
    QStringList lines;
    const auto readLine = [&]() -> std::optional<QString> {
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (!run.canReadLine()) {
            if (run.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > until) {
                return std::nullopt;
            }
            run.waitForReadyRead(200);
        }
        lines << QString::fromUtf8(run.readLine()).chopped(1);
        return lines.last();
    };
    const auto first = readLine();
    if (!first) {
        run.waitForFinished(5000);
        GTEST_SKIP() << "cannot make private mount and process namespaces here (unshare said: "
                     << run.readAllStandardError().trimmed().toStdString() << ")";
    }
    const auto finish = qScopeGuard([&] {
        QFile::remove(keep);
        run.closeWriteChannel();
        run.waitForFinished(10000);
    });
    ASSERT_TRUE(first->startsWith(u"old-copy="));
    const QString oldPid = first->section(u'=', 1);

    // One install over the running older copy.
    const auto installed = readLine();
    ASSERT_TRUE(installed.has_value()) << run.readAllStandardError().toStdString();
    EXPECT_EQ(MacInstallHelping::decodeInstallReply(installed->toUtf8()),
              (MacInstallHelping::InstallReply{target, 0, std::nullopt}));
    EXPECT_EQ(readLine(), QStringLiteral("old-copy-status=0")) << "asked to quit, and it did";
    EXPECT_EQ(test::treeContents(target), test::treeContents(builtBundle));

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

    // The same build installed: the open-only request opens it.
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
                it.key() != oldPid &&
                it.value() ==
                    (QStringLiteral("--qv-installed\n--qv-installed-from\n") + builtBundle).toUtf8();
        }
        QThread::msleep(50);
    }
    QString recordedText;
    const auto recorded = test::treeContents(records);
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        recordedText += it.key() + QStringLiteral(": ") + QString::fromUtf8(it.value()) + u'\n';
    }
    EXPECT_TRUE(launchedWithOrigin) << recordedText.toStdString() << lines.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/opt/") + MacInstallPlan::appFileName()));
}

} // namespace
} // namespace qv
