/*
 * Tests for MacInstall: it decides whether the program runs where it lies or asks to be installed,
 * and it talks to the install helper. installedFrom and decisionFor are pure functions of their
 * inputs. The request tests start a FakeHelper shell script as the helper; it stores the request
 * it reads on standard input and writes a fixed JSON reply back on the same descriptor. Each
 * request has a time limit in seconds: a missing helper gives the default result at once, and a
 * silent one gives it at the limit. A message in the helper's reply is written to the lifecycle
 * log with a fixed prefix.
 */
#include "MacMonitor/Sources/Install/MacInstall.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RecordingSystemLog.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Only the first --qv-installed-from is looked at. The argument after it must be an absolute path,
// or the result is nullopt even when a later option holds an absolute path.
TEST(InstalledFrom, PathAfterTheFirstOption) {
    const struct {
        const char* name;
        QStringList arguments;
        std::optional<QString> path;
    } cases[] = {
        {"no arguments", {}, std::nullopt},
        {"no option", {QStringLiteral("app"), QStringLiteral("--qv-installed")}, std::nullopt},
        {"nothing after it", {QStringLiteral("app"), QStringLiteral("--qv-installed-from")}, std::nullopt},
        {"relative path, later ones not tried",
         {QStringLiteral("--qv-installed-from"), QStringLiteral("rel/path"),
          QStringLiteral("--qv-installed-from"), QStringLiteral("/abs")},
         std::nullopt},
        {"absolute path",
         {QStringLiteral("app"), QStringLiteral("--qv-installed"), QStringLiteral("--qv-installed-from"),
          QStringLiteral("/media/image/Quorvale Internet Monitor.app")},
         QStringLiteral("/media/image/Quorvale Internet Monitor.app")},
        {"only the first counts",
         {QStringLiteral("--qv-installed-from"), QStringLiteral("/first"),
          QStringLiteral("--qv-installed-from"), QStringLiteral("/second")},
         QStringLiteral("/first")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacInstallPlan::installedFrom(c.arguments), c.path);
    }
}

// A copy in either Applications folder runs where it is, and so does the login agent even when it
// lies on a disk image. Anything else, including a program outside any bundle (empty path), asks
// to be installed.
TEST(InstallDecision, RunsHereWhenInstalledOrTheLoginCopy) {
    const QString home = QStringLiteral("/home/pat");
    const QString app = u'/' + MacInstallPlan::appFileName();
    const struct {
        const char* name;
        bool agent;
        QString bundle;
        MacInstallPlan::Decision decision;
    } cases[] = {
        {"system Applications folder", false, QStringLiteral("/opt") + app,
         MacInstallPlan::Decision::runHere},
        {"person's Applications folder", false, home + QStringLiteral("/Applications") + app,
         MacInstallPlan::Decision::runHere},
        {"disk image", false, QStringLiteral("/media/pat/Quorvale") + app, MacInstallPlan::Decision::install},
        {"downloads", false, home + QStringLiteral("/Downloads") + app, MacInstallPlan::Decision::install},
        {"outside any bundle", false, QString(), MacInstallPlan::Decision::install},
        {"login copy on a disk image", true, QStringLiteral("/media/pat/Quorvale") + app,
         MacInstallPlan::Decision::runHere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacInstall::decisionFor(c.agent, c.bundle, home), c.decision);
    }
    // decision() takes no arguments and must give the same answer on every call.
    EXPECT_EQ(MacInstall::decision(), MacInstall::decision());
}

// A helper script that keeps the request it got in `requestFile` and answers `reply` (nothing for
// an empty reply). The connection is its standard input; it answers on the same descriptor.
class FakeHelper {
public:
    explicit FakeHelper(const QByteArray& reply, const QByteArray& before = {}) {
        // Its standard error is let go, so a helper still sleeping holds no test runner's pipe.
        const QByteArray script = "#!/bin/sh\nexec 2>/dev/null\ncat > '" + requestFile().toUtf8() + "'\n" +
                                  before +
                                  (reply.isEmpty() ? QByteArray() : "printf '%s' '" + reply + "' >&0\n");
        // The owner must be able to execute the script for it to be started as the helper.
        m_ok = test::writeFile(path(), script) &&
               QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isReady() const { return m_ok && m_root.isValid(); }
    QString path() const { return m_root.path() + QStringLiteral("/helper"); }
    QString requestFile() const { return m_root.path() + QStringLiteral("/request"); }
    // The shell creates the request file as soon as it sets up cat's redirection, so its presence
    // shows the script was started.
    bool wasCalled() const { return QFile::exists(requestFile()); }
    QByteArray request() const {
        QFile file(requestFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_root;
    bool m_ok = false;
};

// Outcome codes 0 and 1 carry the installed path, and 2 and 3 carry none. An unknown code 7
// becomes failed. A non-null message is logged once with the prefix, and "%@ %n" shows it is
// copied literally rather than used as a format. Each request must be exactly the encoded Install
// request.
TEST(InstallRequest, ReplyBecomesTheResultAndItsMessageIsLogged) {
    const struct {
        const char* name;
        QByteArray reply;
        MacInstallModel::Result result;
        QStringList logged;
    } cases[] = {
        {"installed",
         R"({"path":"/opt/Q.app","outcome":0,"message":null})",
         {MacInstallOutcome::installed, QStringLiteral("/opt/Q.app")},
         {}},
        {"opened installed",
         R"({"path":"/opt/Q.app","outcome":1,"message":null})",
         {MacInstallOutcome::openedInstalled, QStringLiteral("/opt/Q.app")},
         {}},
        {"failed with a message",
         R"({"path":null,"outcome":2,"message":"signature check failed (8) for /x"})",
         {MacInstallOutcome::failed, std::nullopt},
         {QStringLiteral("Quorvale install: signature check failed (8) for /x")}},
        {"unknown outcome",
         R"({"path":null,"outcome":7,"message":null})",
         {MacInstallOutcome::failed, std::nullopt},
         {}},
        {"old copy in the way",
         R"({"path":null,"outcome":3,"message":"%@ %n"})",
         {MacInstallOutcome::oldCopyInTheWay, std::nullopt},
         {QStringLiteral("Quorvale install: %@ %n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeHelper helper(c.reply);
        ASSERT_TRUE(helper.isReady());
        const test::RecordedLifecycleLog log;
        EXPECT_EQ(test::runCoroutine(MacInstall::install(helper.path(), 10), 15s), c.result);
        EXPECT_EQ(log.lines(), c.logged);
        EXPECT_EQ(helper.request(), MacInstallHelping::encodeRequest(MacInstallHelping::Install{}));
    }
}

TEST(InstallRequest, MissingHelperGivesTheDefaultsAtOnce) {
    const QTemporaryDir root;
    const QString missing = root.path() + QStringLiteral("/no-helper");
    const auto start = std::chrono::steady_clock::now();
    // A helper path that does not exist gives oldCopyInTheWay without a path, and "no installed
    // copy" for the open request, without waiting the 30 s limit.
    EXPECT_EQ(test::runCoroutine(MacInstall::install(missing, 30), 10s),
              (MacInstallModel::Result{MacInstallOutcome::oldCopyInTheWay, std::nullopt}));
    EXPECT_EQ(test::runCoroutine(MacInstall::openInstalledIfCurrent(missing, 30), 10s),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    // This test program lies in no bundle, so it has no helper at all.
    EXPECT_EQ(MacInstall::helper(), QString());
    // The overload that finds its own helper finds none here and gives timedOut() at once, not
    // after 30 s.
    EXPECT_EQ(test::runCoroutine(MacInstall::install(30), 10s), MacInstallModel::timedOut());
    EXPECT_EQ(test::runCoroutine(MacInstall::openInstalledIfCurrent(30), 10s),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    // All four requests together must finish well under one limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "no time limit is waited for";
}

TEST(InstallRequest, SilentHelperGivesTheDefaultsAtTheLimit) {
    // The script sleeps 5 s before it ends and never replies, so only the 0.3 s limit can end each
    // request.
    const FakeHelper helper({}, "sleep 5\n");
    ASSERT_TRUE(helper.isReady());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::runCoroutine(MacInstall::install(helper.path(), 0.3), 10s), MacInstallModel::timedOut());
    EXPECT_EQ(test::runCoroutine(MacInstall::openInstalledIfCurrent(helper.path(), 0.3), 10s),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    // Both requests must end at the limit, not when the script exits 5 s later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(InstallRequest, OpenInstalledIfCurrentPassesThePathOn) {
    // A reply holding only "path" is enough for the open request.
    const FakeHelper helper(R"({"path":"/home/pat/Applications/Quorvale Internet Monitor.app"})");
    ASSERT_TRUE(helper.isReady());
    EXPECT_EQ(test::runCoroutine(MacInstall::openInstalledIfCurrent(helper.path(), 10), 15s),
              std::optional<std::optional<QString>>(
                  QStringLiteral("/home/pat/Applications/Quorvale Internet Monitor.app")));
}

TEST(EjectSource, AsksOnlyWhenStartedFromSomewhere) {
    {
        const FakeHelper helper(R"({"ejected":true})");
        ASSERT_TRUE(helper.isReady());
        // Arguments without --qv-installed-from give false, and the helper is never started.
        EXPECT_EQ(test::runCoroutine(
                      MacInstall::ejectSourceIfAsked(helper.path(), {QStringLiteral("app")}, 10), 15s),
                  false);
        EXPECT_FALSE(helper.wasCalled()) << "no source: no helper is started";
        EXPECT_EQ(test::runCoroutine(
                      MacInstall::ejectSourceIfAsked(
                          helper.path(), {QStringLiteral("--qv-installed-from"), QStringLiteral("x")}, 10),
                      15s),
                  false);
        EXPECT_FALSE(helper.wasCalled()) << "a relative source is no source";
    }
    const FakeHelper helper(R"({"ejected":false})");
    ASSERT_TRUE(helper.isReady());
    const QString source = QStringLiteral("/media/pat/Quorvale/Quorvale Internet Monitor.app");
    // The result is true here even though the helper answered ejected false, so it does not report
    // the eject itself.
    EXPECT_EQ(test::runCoroutine(MacInstall::ejectSourceIfAsked(
                                     helper.path(), {QStringLiteral("--qv-installed-from"), source}, 10),
                                 15s),
              true);
    // The helper must receive the Eject request carrying the absolute source path unchanged.
    EXPECT_EQ(helper.request(), MacInstallHelping::encodeRequest(MacInstallHelping::Eject{source}));
    // This test program's own arguments name no source.
    EXPECT_TRUE(test::runCoroutine(MacInstall::ejectSourceIfAsked(20), 5s));
}

TEST(EjectSource, LeavesTheSourcePathsReferencesAsTheyWere) {
    // The path arrives in allocated strings (as the program's arguments do), shared with the caller:
    // asking the helper must neither free it nor drop a reference it does not hold.
    const FakeHelper helper(R"({"ejected":true})");
    ASSERT_TRUE(helper.isReady());
    QString source = QString::fromUtf8("/media/pat/Quorvale/Quorvale Internet Monitor.app");
    // `kept` shares the same string data with `source`, so the checks below can see whether the
    // call changed the shared reference count.
    QString kept = source;
    EXPECT_TRUE(test::runCoroutine(
        MacInstall::ejectSourceIfAsked(helper.path(), {QStringLiteral("--qv-installed-from"), source}, 10),
        15s));
    // After the call, the two strings must still share their data: the call neither freed it nor
    // dropped a reference it does not own.
    EXPECT_FALSE(source.isDetached()) << "the copy kept by the caller still shares the path";
    EXPECT_EQ(kept, QStringLiteral("/media/pat/Quorvale/Quorvale Internet Monitor.app"));
    // Clearing the other holder must leave `source` as the only owner, showing exactly two
    // references were held.
    kept.clear();
    EXPECT_TRUE(source.isDetached());
    EXPECT_EQ(helper.request(), MacInstallHelping::encodeRequest(MacInstallHelping::Eject{source}));
}

} // namespace
} // namespace qv
