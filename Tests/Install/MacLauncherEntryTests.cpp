/*
 * Tests for the desktop launcher entry written for an installed bundle. The first two tests cover
 * the text rules: execArgument quotes a program path for an Exec line, escapedValue and
 * unescapedValue form a round trip, and execProgram reads the program back out of an Exec value.
 * The fixture builds real bundles in a temporary tree whose home path holds quotes, a dollar sign,
 * backquotes, a backslash and a line break. Entries written there through MacLauncherEntry are
 * checked with the desktop's own validator, launcher and menu libraries, and a test skips when
 * those tools are missing. An entry goes to the system data folder for a copy under the system
 * folder and to the person's otherwise, and removeFor deletes only entries whose program lies in
 * one of the given bundles.
 */
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/FileTree.h"
#include "Tests/Install/DesktopEntryTools.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

namespace qv {
namespace {

// The icon folder of the bundle produced by the build, named by the QV_BUNDLE_DIR definition, so
// the tests install the real icons.
const QString builtIcons = MacLauncherEntry::bundleIconFolder(QStringLiteral(QV_BUNDLE_DIR));
const QString entryName = MacLauncherEntry::fileName();

// Inside the double quotes, `"`, `$`, backquote and backslash each get a backslash, and the
// value's own escaping then doubles every backslash. So `"` is written as `\\"`, and a\b becomes
// a\\\\b after both steps. `%` is doubled because it starts field codes. A single quote is left
// alone. A line break and a tab become \n and \t.
TEST(LauncherEntryText, ProgramPathsAreQuotedAndEscapedAsTheDesktopEntryFormatAsks) {
    const struct {
        const char* name;
        QString path;
        QString written;
    } cases[] = {
        {"plain", QStringLiteral("/opt/A.app/x"), QStringLiteral(R"("/opt/A.app/x")")},
        {"blanks", QStringLiteral("/h/Quorvale Internet Monitor.app/x"),
         QStringLiteral(R"("/h/Quorvale Internet Monitor.app/x")")},
        {"double quotes", QStringLiteral(R"(/h/"q"/x)"), QStringLiteral(R"("/h/\\"q\\"/x")")},
        {"single quotes", QStringLiteral("/h/'q'/x"), QStringLiteral(R"("/h/'q'/x")")},
        {"dollar and backquote", QStringLiteral("/h/$HOME`id`/x"),
         QStringLiteral(R"("/h/\\$HOME\\`id\\`/x")")},
        {"backslash", QStringLiteral(R"(/h/a\b/x)"), QStringLiteral(R"("/h/a\\\\b/x")")},
        {"percent", QStringLiteral("/h/100%u/x"), QStringLiteral(R"("/h/100%%u/x")")},
        {"line break and tab", QStringLiteral("/h/a\nb\tc/x"), QStringLiteral(R"("/h/a\nb\tc/x")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacLauncherEntry::execArgument(c.path), c.written);
        // execWords splits the written value as a launcher would, and must yield exactly the one
        // original path, unsplit at the blanks.
        EXPECT_EQ(test::execWords(c.written), QStringList{c.path});
        EXPECT_EQ(MacLauncherEntry::unescapedValue(MacLauncherEntry::escapedValue(c.path)), c.path);
        EXPECT_EQ(MacLauncherEntry::execProgram(c.written), c.path);
    }
    // A leading blank is written as \s, the desktop entry format's escape for a space at the start
    // of a value.
    EXPECT_EQ(MacLauncherEntry::escapedValue(QStringLiteral(" lead")), QStringLiteral(R"(\slead)"));
}

// execProgram returns the first word, unquoted and with %% turned back into %. Empty input, an
// unclosed quote, a quote in the middle of a quoted word, and a quoted part inside an unquoted
// word all give nullopt.
TEST(LauncherEntryText, ProgramIsTheFirstArgumentOfAWellFormedExecValue) {
    const struct {
        QString value;
        std::optional<QString> program;
    } cases[] = {
        {QStringLiteral(R"("/h/a b/x" --flag %u)"), QStringLiteral("/h/a b/x")},
        {QStringLiteral("/usr/bin/x --flag"), QStringLiteral("/usr/bin/x")},
        {QStringLiteral("/usr/bin/100%%"), QStringLiteral("/usr/bin/100%")},
        {QString(), std::nullopt},
        {QStringLiteral(R"("/h/a b/x)"), std::nullopt},
        {QStringLiteral(R"("/h/a"b/x)"), std::nullopt},
        {QStringLiteral(R"(/h/a"b c"/x)"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacLauncherEntry::execProgram(c.value), c.program) << c.value.toStdString();
    }
}

// A bundle laid out like the built one (its real icons, an executable that records how it was
// started) in a folder whose name holds every character the entry has to escape.
class LauncherEntryTree : public ::testing::Test {
protected:
    // All four folders lie under the temporary root, so the tests never touch the real system or
    // home data folders. The system data folder's name holds blanks.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        system = m_root.path() + QStringLiteral("/opt");
        systemData = m_root.path() + QStringLiteral("/usr local share");
        // No "%": GLib's launcher looks for the program under its name before "%%" is read as "%",
        // so it refuses such an entry that the format allows.
        home = m_root.path() + QStringLiteral("/home \"q\" 'x' $HOME `id` a\\b\nnl");
        userData = home + QStringLiteral("/.local/share");
        // The person's Applications folder inside the awkward home, where copies counted as
        // installed by the person are placed.
        awkward = home + QStringLiteral("/Applications");
        // The file the fake program writes its start path into.
        record = m_root.path() + QStringLiteral("/started");
    }

    // A bundle at `path` whose program writes its own path to `record` when started.
    QString makeBundle(const QString& path) {
        // The program path inside the bundle. The launcher tests expect the entry to start exactly
        // this path.
        const QString program = path + QStringLiteral("/Contents/MacOS/QuorvaleMonitor");
        EXPECT_TRUE(test::makeBundle(path, MacInstallPlan::appBundleID(), QStringLiteral("5")));
        EXPECT_TRUE(test::writeFile(
            program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$0\" > '%1'\n").arg(record).toUtf8()));
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents/Resources/icons")));
        // Copies the built icons into the new bundle so that writing the entry has real icons to
        // install.
        EXPECT_TRUE(FileTree::copy(builtIcons, MacLauncherEntry::bundleIconFolder(path)));
        return program;
    }

    // Builds a writer over the tree's system, system data and person's data folders each time one
    // is needed.
    MacLauncherEntry entries() const { return MacLauncherEntry(system, systemData, userData); }

    QTemporaryDir m_root;
    QString system;
    QString systemData;
    QString home;
    QString userData;
    QString awkward;
    QString record;
};

TEST_F(LauncherEntryTree, EntryValidatesAndStartsTheInstalledProgram) {
    const QString bundle = awkward + u'/' + MacInstallPlan::appFileName();
    const QString program = makeBundle(bundle);

    // write returns the entry's path, or an error text that is printed when the assertion fails.
    const auto written = entries().write(bundle);

    ASSERT_TRUE(written.has_value()) << written.error().toStdString();
    // The bundle lies in the person's Applications folder, so the entry goes under the person's
    // data folder.
    EXPECT_EQ(*written, userData + QStringLiteral("/applications/") + entryName);
    // programOf must read the quoted, escaped Exec value back to the exact program path.
    EXPECT_EQ(MacLauncherEntry::programOf(*written), program);
    const auto text = test::treeContents(userData).value(QStringLiteral("applications/") + entryName);
    // Each line is matched with its line break, so a longer value that merely starts the same way
    // does not pass.
    for (const char* line : {"Type=Application", "Name=Quorvale Internet Monitor",
                             "Icon=com.Quorvale.Orlenta.MacMonitor", "Categories=Network;Monitor;"}) {
        EXPECT_TRUE(text.contains(QByteArray(line) + '\n')) << line << "\n" << text.toStdString();
    }

    // Holds nothing when the validator is absent; otherwise it holds the validator's complaints,
    // empty when there are none.
    const auto validated = test::validateDesktopEntry(*written);
    if (!validated) {
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    }
    EXPECT_EQ(*validated, QString()) << "desktop-file-validate found faults";

    // Every icon size of the bundle, in the theme, as the bundle has it.
    const auto icons = test::treeContents(builtIcons);
    ASSERT_TRUE(icons.contains(QStringLiteral("48x48/apps/com.Quorvale.Orlenta.MacMonitor.png")));
    ASSERT_TRUE(icons.contains(QStringLiteral("scalable/apps/com.Quorvale.Orlenta.MacMonitor.svg")));
    // The installed icons under hicolor must match the bundle's icon tree file for file.
    EXPECT_EQ(test::treeContents(userData + QStringLiteral("/icons/hicolor")), icons);

    // The desktop's own launcher starts the program from the entry, path and all.
    const auto launched = test::launchDesktopEntry(*written);
    if (!launched) {
        GTEST_SKIP() << "gio is not installed (Debian package libglib2.0-bin)";
    }
    EXPECT_TRUE(*launched);
    QString started;
    // The program starts asynchronously, so the record file is polled every 50 ms for up to 100
    // rounds, about five seconds.
    for (int i = 0; i < 100 && started.isEmpty(); ++i) {
        QThread::msleep(50);
        started = QString::fromUtf8(test::treeContents(m_root.path()).value(QStringLiteral("started")));
    }
    // Equality shows the launcher unescaped the path fully: blanks, quotes, $HOME, backquotes, the
    // backslash and the line break.
    EXPECT_EQ(started, program);
}

TEST_F(LauncherEntryTree, SystemCopyGoesToTheSystemDataFolderOrElseThePersons) {
    const QString bundle = system + u'/' + MacInstallPlan::appFileName();
    const QString program = makeBundle(bundle);

    // A copy under the system folder gets its entry in the system data folder, and the person's
    // data folder is not even created.
    EXPECT_EQ(entries().write(bundle), systemData + QStringLiteral("/applications/") + entryName);
    EXPECT_FALSE(QFileInfo::exists(userData));

    // A system data folder that cannot be written (here: a file in its place).
    ASSERT_TRUE(FileTree::remove(systemData).has_value());
    ASSERT_TRUE(test::writeFile(systemData, "not a folder"));
    EXPECT_EQ(entries().write(bundle), userData + QStringLiteral("/applications/") + entryName);
    EXPECT_EQ(MacLauncherEntry::programOf(userData + QStringLiteral("/applications/") + entryName), program);
}

// Builds three copies and writes entries for the earlier-named one (person's folder) and the
// system one. It then checks that a reinstall rewrites the entry and icons, and that removeFor
// takes away only the entries of the copies it is given.
TEST_F(LauncherEntryTree, ReinstallRewritesAndReplacedCopiesLoseTheirEntries) {
    const QString current = awkward + u'/' + MacInstallPlan::appFileName();
    const QString earlier = awkward + QStringLiteral("/Quorvale Tracker.app");
    const QString systemCopy = system + u'/' + MacInstallPlan::appFileName();
    makeBundle(current);
    makeBundle(earlier);
    makeBundle(systemCopy);
    const QString userEntry = userData + QStringLiteral("/applications/") + entryName;
    const QString systemEntry = systemData + QStringLiteral("/applications/") + entryName;
    ASSERT_TRUE(entries().write(earlier).has_value());
    ASSERT_TRUE(entries().write(systemCopy).has_value());

    // A reinstall over the same place writes the entry again, with the new copy's icon.
    const QString smallIcon = QStringLiteral("/16x16/apps/com.Quorvale.Orlenta.MacMonitor.png");
    // Marks the current copy's 16x16 icon with unique contents, so the test can see that writing
    // its entry replaced the earlier copy's icon.
    ASSERT_TRUE(test::writeFile(MacLauncherEntry::bundleIconFolder(current) + smallIcon, "new icon"));
    // The entry file name is fixed, so this write overwrites the entry of the earlier copy in the
    // same folder.
    ASSERT_TRUE(entries().write(current).has_value());
    EXPECT_EQ(MacLauncherEntry::programOf(userEntry),
              current + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"));
    // treeContents keys are relative, hence the leading slash is dropped with mid(1).
    EXPECT_EQ(test::treeContents(userData + QStringLiteral("/icons/hicolor")).value(smallIcon.mid(1)),
              "new icon");

    // Entries of other copies stay; only the replaced copy's goes, with its icons.
    EXPECT_TRUE(entries().removeFor({earlier}).isEmpty());
    // Only the person's entry names a program inside `current`. The unrelated path matches
    // nothing, and the system entry belongs to the system copy.
    EXPECT_EQ(entries().removeFor({current, QStringLiteral("/elsewhere/X.app")}), QStringList{userEntry});
    EXPECT_FALSE(QFileInfo::exists(userEntry));
    EXPECT_TRUE(test::treeContents(userData).isEmpty()) << "the icons beside the entry go too";
    EXPECT_TRUE(QFileInfo::exists(systemEntry));
    // The system copy's icons survive alongside its entry.
    EXPECT_TRUE(test::treeContents(systemData).contains(QStringLiteral("icons/hicolor") + smallIcon));
}

// Every desktop's menu lists the entry and starts the program from it: GLib's launcher and Xfce's
// menu, for the person's copy in a home whose path holds blanks, quotes and a line break, and for
// a system copy.
TEST_F(LauncherEntryTree, DesktopLibrariesShowTheEntryAndStartItsProgram) {
    const QString configHome = m_root.path() + QStringLiteral("/config");
    const struct {
        const char* name;
        QString bundle;
        QString entry;
    } cases[] = {
        {"person's copy", awkward + u'/' + MacInstallPlan::appFileName(),
         userData + QStringLiteral("/applications/") + entryName},
        {"system copy", system + u'/' + MacInstallPlan::appFileName(),
         systemData + QStringLiteral("/applications/") + entryName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString program = makeBundle(c.bundle);
        ASSERT_EQ(entries().write(c.bundle), c.entry);

        // Asks GLib and Xfce's menu code to look the entry up with the person's data folder first,
        // then the system data folder and /usr/share.
        const auto menus =
            test::desktopMenus(entryName, userData, {systemData, QStringLiteral("/usr/share")}, configHome);
        // unavailable names the missing tool; failure reports a lookup that ran but went wrong.
        if (!menus.unavailable.isEmpty()) {
            GTEST_SKIP() << menus.unavailable.toStdString();
        }
        ASSERT_EQ(menus.failure, QString());
        EXPECT_TRUE(menus.glibFound) << "GLib's launcher refuses the entry";
        EXPECT_EQ(menus.glibFile, c.entry);
        EXPECT_TRUE(menus.glibShown);
        // Both libraries must hand the program exactly one argument: the unescaped program path.
        EXPECT_EQ(menus.glibArguments, QStringList{program});
        EXPECT_TRUE(menus.xfceFound) << "not in Xfce's menu";
        EXPECT_EQ(menus.xfceMenu, QStringLiteral("Internet"));
        EXPECT_TRUE(menus.xfceShown) << "Xfce's menu hides the entry";
        EXPECT_EQ(menus.xfceArguments, QStringList{program});

        // The entry is removed so the system case's lookup is not shadowed by a person's entry of
        // the same name.
        ASSERT_TRUE(QFile::remove(c.entry));
    }
}

// Entries written by earlier versions also named the program in a TryExec line; the replaced copy's
// entry goes all the same.
TEST_F(LauncherEntryTree, EntryInTheEarlierFormGoesWithItsCopy) {
    const QString bundle = awkward + QStringLiteral("/Quorvale Tracker.app");
    const QString program = makeBundle(bundle);
    const QString entry = userData + QStringLiteral("/applications/") + entryName;
    // Writes by hand an entry in the earlier form, with an extra TryExec line holding the escaped
    // program.
    ASSERT_TRUE(test::writeFile(
        entry, QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.4\nName=Quorvale Tracker\n"
                              "Exec=%1\nTryExec=%2\nCategories=Network;Monitor;\n")
                   .arg(MacLauncherEntry::execArgument(program), MacLauncherEntry::escapedValue(program))
                   .toUtf8()));

    // The Exec line alone decides the program, so the extra TryExec line does not get in the way.
    EXPECT_EQ(MacLauncherEntry::programOf(entry), program);
    // A bundle under the current name is a different path and does not match the earlier entry.
    EXPECT_TRUE(entries().removeFor({awkward + u'/' + MacInstallPlan::appFileName()}).isEmpty());
    EXPECT_EQ(entries().removeFor({bundle}), QStringList{entry});
}

// An executable name that is empty, climbs out with "../", or holds a line break must make write
// fail. No applications folder may be created.
TEST_F(LauncherEntryTree, BundleWithoutAPlainExecutableNameGetsNoEntry) {
    const QString bundle = awkward + u'/' + MacInstallPlan::appFileName();
    makeBundle(bundle);
    for (const QString& executable : {QString(), QStringLiteral("../x"), QStringLiteral("a\nb")}) {
        ASSERT_TRUE(
            test::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                            test::infoPlist(MacInstallPlan::appBundleID(), QStringLiteral("5"), executable)));
        EXPECT_FALSE(entries().write(bundle).has_value()) << executable.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(userData + QStringLiteral("/applications")));
}

} // namespace
} // namespace qv
