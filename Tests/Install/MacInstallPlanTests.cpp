/*
 * Table tests for the install planning rules and for the wire format shared with the install
 * helper. isInstalled and applicationsFolders decide which bundle locations count as installed:
 * inside /opt or the home's Applications folder, judged after the path is normalized and by whole
 * segments. isSameOrNewer compares build strings. action uses it to choose between installing and
 * opening one copy from a list of installed copies. The helper tests send every request and reply
 * through its encode and decode pair, and check that malformed or oversized messages decode to
 * nullopt.
 */
#include "MacMonitor/Sources/Install/MacInstallHelping.h"
#include "MacMonitor/Sources/Install/MacInstallOutcome.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MacInstallPlan, InstalledPathsTable) {
    // The trailing slash on home is deliberate: the expected folder list below holds no doubled
    // slash, so the folder is not made by plain concatenation.
    const QString home = QStringLiteral("/home/a/");
    // Doubled slashes and "." segments still count as installed, but a ".." that climbs out of the
    // folder does not. Prefix lookalikes such as /optX or ApplicationsX are refused, so the
    // folders are compared segment by segment.
    const struct {
        const char16_t* path;
        bool installed;
    } cases[] = {
        {u"/opt/Quorvale Internet Monitor.app", true},
        {u"/opt/Quorvale Internet Monitor.app/", true},
        {u"/home/a/Applications/Quorvale Internet Monitor.app", true},
        {u"/home/a//Applications/./X.app", true},
        {u"/opt", false},
        {u"/opt/", false},
        {u"/home/a/Applications", false},
        {u"/optX/X.app", false},
        {u"/home/a/ApplicationsX/X.app", false},
        {u"/home/a/Downloads/Quorvale Internet Monitor.app", false},
        {u"/opt/../etc/X.app", false},
        {u"/home/a/Applications/../Downloads/X.app", false},
    };
    for (const auto& c : cases) {
        // The path is streamed on failure so a broken row names itself.
        EXPECT_EQ(MacInstallPlan::isInstalled(QString::fromUtf16(c.path), home), c.installed)
            << QString::fromUtf16(c.path).toStdString();
    }
    EXPECT_EQ(MacInstallPlan::applicationsFolders(home),
              (QStringList{QStringLiteral("/opt"), QStringLiteral("/home/a/Applications")}));
    // With home "/" the person's folder must come out as "/Applications", not "//Applications".
    EXPECT_EQ(MacInstallPlan::applicationsFolders(QStringLiteral("/")),
              (QStringList{QStringLiteral("/opt"), QStringLiteral("/Applications")}));
}

// Builds compare as dot-separated numbers: 10 beats 9, and 1.2.10 beats 1.2.9, where text order
// would say otherwise. 007 equals 7. 1.2 is older than 1.2.0, because the extra part wins. Parts
// longer than 64 bits still compare correctly. "2b" against "2a" counts as newer. A missing or
// empty installed build is never same-or-newer, while a missing or empty build to compare against
// lets "1" pass.
TEST(MacInstallPlan, VersionOrderTable) {
    const std::optional<QString> none;
    // Wraps a UTF-16 literal into the optional form that isSameOrNewer takes.
    const auto text = [](const char16_t* value) { return std::optional<QString>(QString::fromUtf16(value)); };
    const struct {
        std::optional<QString> installed;
        std::optional<QString> than;
        bool sameOrNewer;
    } cases[] = {
        {text(u"10"), text(u"9"), true},
        {text(u"9"), text(u"10"), false},
        {text(u"1.2.10"), text(u"1.2.9"), true},
        {text(u"1.2.9"), text(u"1.2.10"), false},
        {text(u"7"), text(u"7"), true},
        {text(u"007"), text(u"7"), true},
        {text(u"1.2"), text(u"1.2.0"), false},
        {text(u"1.2.0"), text(u"1.2"), true},
        {text(u"99999999999999999999999"), text(u"99999999999999999999998"), true},
        {text(u"2b"), text(u"2a"), true},
        {none, text(u"1"), false},
        {text(u""), text(u"1"), false},
        {text(u"1"), none, true},
        {text(u"1"), text(u""), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacInstallPlan::isSameOrNewer(c.installed, c.than), c.sameOrNewer)
            << c.installed.value_or(QStringLiteral("<none>")).toStdString() << " vs "
            << c.than.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// A copy qualifies only if it has this app's bundle ID and a non-empty build that isSameOrNewer
// than thisBuild. The first qualifying copy in list order is opened, even when a later one is
// newer (6 is chosen over 9). The bundle's file name plays no part ("Quorvale Tracker.app" with
// build 6 still opens). When this build is unknown, any copy with the right ID and a build is
// opened. Install is chosen only when nothing qualifies.
TEST(MacInstallPlan, ActionChoiceTable) {
    const QString id = MacInstallPlan::appBundleID();
    const QString other = QStringLiteral("com.example.Other");
    // Builds a MacInstalledCopy from a path, an optional bundle ID and an optional build string.
    const auto copy = [](const char16_t* path, std::optional<QString> bundleID,
                         std::optional<QString> build) {
        return MacInstalledCopy{QString::fromUtf16(path), std::move(bundleID), std::move(build)};
    };
    using Plan = MacInstallPlan;
    const struct {
        const char* name;
        std::optional<QString> thisBuild;
        QList<MacInstalledCopy> installed;
        Plan::Action action;
    } cases[] = {
        {"nothing installed", QStringLiteral("5"), {}, Plan::Install{}},
        {"older copy", QStringLiteral("5"), {copy(u"/opt/A.app", id, QStringLiteral("4"))}, Plan::Install{}},
        {"same build",
         QStringLiteral("5"),
         {copy(u"/opt/A.app", id, QStringLiteral("5"))},
         Plan::OpenInstalled{QStringLiteral("/opt/A.app")}},
        {"old name, newer build",
         QStringLiteral("5"),
         {copy(u"/h/Applications/Quorvale Tracker.app", id, QStringLiteral("6"))},
         Plan::OpenInstalled{QStringLiteral("/h/Applications/Quorvale Tracker.app")}},
        {"skips no build and other id",
         QStringLiteral("5"),
         {copy(u"/opt/A.app", id, std::nullopt), copy(u"/opt/B.app", other, QStringLiteral("9")),
          copy(u"/opt/C.app", id, QStringLiteral("")), copy(u"/h/D.app", id, QStringLiteral("5"))},
         Plan::OpenInstalled{QStringLiteral("/h/D.app")}},
        {"first qualifying in order",
         QStringLiteral("5"),
         {copy(u"/opt/A.app", id, QStringLiteral("6")), copy(u"/h/B.app", id, QStringLiteral("9"))},
         Plan::OpenInstalled{QStringLiteral("/opt/A.app")}},
        {"this build unknown",
         std::nullopt,
         {copy(u"/opt/A.app", id, QStringLiteral("1"))},
         Plan::OpenInstalled{QStringLiteral("/opt/A.app")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Plan::action(c.thisBuild, c.installed), c.action) << c.name;
    }
}

TEST(MacInstallPlan, LaunchArgumentsAndOutcomes) {
    // The first argument is always --qv-installed. A source path follows --qv-installed-from as
    // its own list element, so the blank in "x y" needs no quoting.
    EXPECT_EQ(MacInstallPlan::launchArguments(std::nullopt), QStringList{QStringLiteral("--qv-installed")});
    EXPECT_EQ(MacInstallPlan::launchArguments(QStringLiteral("/media/x y/A.app")),
              (QStringList{QStringLiteral("--qv-installed"), QStringLiteral("--qv-installed-from"),
                           QStringLiteral("/media/x y/A.app")}));
    // Helper outcome codes 0 to 3 map to the four outcomes. Any other code, negative included,
    // gives nullopt so the caller can decide how to treat it.
    EXPECT_EQ(macInstallOutcome(0), MacInstallOutcome::installed);
    EXPECT_EQ(macInstallOutcome(1), MacInstallOutcome::openedInstalled);
    EXPECT_EQ(macInstallOutcome(2), MacInstallOutcome::failed);
    EXPECT_EQ(macInstallOutcome(3), MacInstallOutcome::oldCopyInTheWay);
    EXPECT_EQ(macInstallOutcome(4), std::nullopt);
    EXPECT_EQ(macInstallOutcome(-1), std::nullopt);
}

TEST(MacInstallHelping, WireFormRoundTripsAwkwardNames) {
    // The path holds double quotes, a line break, single quotes and a backslash: every character
    // the wire format must escape.
    const QString awkward = QStringLiteral("/home/a \"b\"\n'c'\\/Applications/Quorvale Internet Monitor.app");
    using H = MacInstallHelping;
    for (const H::Request& request :
         {H::Request{H::OpenInstalledIfCurrent{}}, H::Request{H::Install{}}, H::Request{H::Eject{awkward}}}) {
        // Each of the three request kinds, including Eject with the awkward path, must come back
        // equal after encoding and decoding.
        EXPECT_EQ(H::decodeRequest(H::encodeRequest(request)), request);
    }
    const H::InstallReply reply{awkward, 3, QStringLiteral("it said \"no\"\n")};
    EXPECT_EQ(H::decodeInstallReply(H::encodeInstallReply(reply)), reply);
    // decodeOpenReply nests two optionals: the outer one is empty only when the reply cannot be
    // read, and the inner one carries the path or its absence.
    EXPECT_EQ(H::decodeOpenReply(H::encodeOpenReply(awkward)),
              std::optional<std::optional<QString>>(awkward));
    // An encoded "no path" must decode to an engaged outer optional around an empty inner one, not
    // to the unreadable case.
    EXPECT_EQ(H::decodeOpenReply(H::encodeOpenReply(std::nullopt)),
              std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_EQ(H::decodeEjectReply(H::encodeEjectReply(true)), true);
}

TEST(MacInstallHelping, MalformedMessagesAreRefused) {
    using H = MacInstallHelping;
    for (const char* bytes :
         {"", "[]", "{}", "{\"message\":\"removeEverything:\"}",
          "{\"message\":\"ejectWithSourcePath:reply:\"}",
          "{\"message\":\"ejectWithSourcePath:reply:\",\"sourcePath\":7}", "{\"message\":"}) {
        // Refused here: empty input, JSON that is not an object, an object without "message", an
        // unknown selector, an eject without "sourcePath" or with a numeric one, and truncated
        // JSON.
        EXPECT_EQ(H::decodeRequest(QByteArray(bytes)), std::nullopt) << bytes;
    }
    // A fractional outcome is refused rather than rounded.
    EXPECT_EQ(H::decodeInstallReply("{\"path\":null,\"outcome\":1.5,\"message\":null}"), std::nullopt);
    // The "path" key must be present, even though its value may be null.
    EXPECT_EQ(H::decodeInstallReply("{\"outcome\":0,\"message\":null}"), std::nullopt);
    EXPECT_EQ(H::decodeInstallReply("{\"path\":3,\"outcome\":0,\"message\":null}"), std::nullopt);
    // "ejected" must be a JSON boolean; the string "yes" is refused.
    EXPECT_EQ(H::decodeEjectReply("{\"ejected\":\"yes\"}"), std::nullopt);
    EXPECT_EQ(H::decodeOpenReply("{}"), std::nullopt);
    // The request is otherwise well formed, with a known selector. The padding alone pushes it
    // past maximumMessageSize, so only its size gets it refused.
    QByteArray huge = "{\"message\":\"installWithReply:\",\"pad\":\"";
    huge += QByteArray(H::maximumMessageSize, 'x') + "\"}";
    EXPECT_EQ(H::decodeRequest(huge), std::nullopt);
}

} // namespace
} // namespace qv
