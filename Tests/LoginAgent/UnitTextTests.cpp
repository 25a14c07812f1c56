/*
 * Tests the service unit text built from the template shipped in the bundle, and the legacy login
 * item kept as an autostart desktop entry. unitText takes the template bytes and an executable
 * path and returns either the unit bytes or an error text; the cases read back its ExecStart line
 * to see how a path was quoted. The legacy item works on a file in a temporary folder, whose
 * content is rewritten between status reads.
 */
#include "MacMonitor/Sources/Services/MacLegacyLoginItem.h"
#include "MacMonitor/Sources/Services/MacLoginAgentService.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace qv {
namespace {

// Reads the template from the bundle directory given by QV_BUNDLE_DIR at compile time; if the file
// cannot be opened it returns an empty array, which the first case asserts against.
QByteArray shippedTemplate() {
    // The template as the build placed it in the bundle.
    QFile file(QStringLiteral(QV_BUNDLE_DIR "/Contents/Resources/") + MacLoginAgentService::templateName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ExecStart line of a unit text.
QString execStart(const QByteArray& unit) {
    // Returns the text after the first line's "ExecStart=" prefix, which is 10 characters long, so
    // "ExecStart=\"/x\"" gives "\"/x\"". It returns an empty string when no line has the prefix.
    for (const QString& line : QString::fromUtf8(unit).split(u'\n')) {
        if (line.startsWith(u"ExecStart=")) {
            return line.mid(10);
        }
    }
    return {};
}

TEST(LoginAgentUnit, TheTemplateStartsTheExecutableAsTheLoginCopyInTheGraphicalSession) {
    const QByteArray templateText = shippedTemplate();
    ASSERT_FALSE(templateText.isEmpty());
    const auto unit = MacLoginAgentService::unitText(
        templateText, QStringLiteral("/opt/Q.app/Contents/MacOS/QuorvaleMonitor"));
    ASSERT_TRUE(unit) << unit.error().toStdString();
    const QString text = QString::fromUtf8(*unit);
    // The path is wrapped in double quotes even when it has no spaces.
    EXPECT_EQ(execStart(*unit), QStringLiteral("\"/opt/Q.app/Contents/MacOS/QuorvaleMonitor\""));
    EXPECT_TRUE(text.contains(QStringLiteral("\nEnvironment=QV_TRACKER_AGENT=1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nWantedBy=graphical-session.target\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nKillMode=process\n")));
    // No placeholder may remain once the path is substituted.
    EXPECT_FALSE(text.contains(MacLoginAgentService::executablePlaceholder()));
}

TEST(LoginAgentUnit, ProgramPathsAreQuotedOrRefused) {
    struct Row {
        QString path;
        // Nullopt marks a path that unitText must refuse.
        std::optional<QString> word;
    };
    // From the rows: double quotes and backslashes get a backslash before them, and '%' is doubled
    // so that "%h" stays literal instead of acting as a systemd specifier. Non-ASCII text passes
    // unchanged. Newline, carriage return, tab, '$', relative and empty paths are refused.
    const std::vector<Row> rows{
        {QStringLiteral("/opt/Quorvale Internet Monitor.app/Contents/MacOS/QuorvaleMonitor"),
         QStringLiteral("\"/opt/Quorvale Internet Monitor.app/Contents/MacOS/QuorvaleMonitor\"")},
        {QStringLiteral("/home/a/Anna's \"best\" apps/x"),
         QStringLiteral("\"/home/a/Anna's \\\"best\\\" apps/x\"")},
        {QStringLiteral("/home/a/100% sure/x"), QStringLiteral("\"/home/a/100%% sure/x\"")},
        {QStringLiteral("/home/a/%h/x"), QStringLiteral("\"/home/a/%%h/x\"")},
        {QStringLiteral("/home/a/back\\slash/x"), QStringLiteral("\"/home/a/back\\\\slash/x\"")},
        {QStringLiteral("/home/a/Programme f\u00fcr \U0001F310/x"),
         QStringLiteral("\"/home/a/Programme f\u00fcr \U0001F310/x\"")},
        {QStringLiteral("/home/a/line\nbreak/x"), std::nullopt},
        {QStringLiteral("/home/a/carriage\rreturn/x"), std::nullopt},
        {QStringLiteral("/home/a/tab\there/x"), std::nullopt},
        {QStringLiteral("/home/a/$HOME/x"), std::nullopt},
        {QStringLiteral("relative/x"), std::nullopt},
        {QString(), std::nullopt},
    };
    const QByteArray templateText = shippedTemplate();
    for (const auto& row : rows) {
        const auto unit = MacLoginAgentService::unitText(templateText, row.path);
        if (row.word) {
            ASSERT_TRUE(unit) << row.path.toStdString();
            EXPECT_EQ(execStart(*unit), *row.word) << row.path.toStdString();
        } else {
            EXPECT_FALSE(unit) << row.path.toStdString();
        }
    }
    // A template with a fixed ExecStart instead of the shipped text yields an error even for a
    // valid path.
    EXPECT_FALSE(MacLoginAgentService::unitText("[Service]\nExecStart=/bin/true\n", QStringLiteral("/x")));
}

TEST(LegacyLoginItem, EnabledWhileTheAutostartEntryWouldRun) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The entry file does not exist yet, because the temporary folder starts empty.
    const QString path = folder.filePath(MacLegacyLoginItem::fileName());
    MacLegacyLoginItem item{AutostartEntry(path)};
    EXPECT_EQ(item.status(), MacAppService::Status::notRegistered);
    // Unregistering succeeds even when there is no file to remove.
    EXPECT_TRUE(item.unregisterService());

    struct Row {
        QByteArray text;
        MacAppService::Status status;
    };
    // Hidden=true or X-GNOME-Autostart-enabled=false in the main group turn the entry off; the
    // same key under an action group does not count.
    const std::vector<Row> rows{
        {"[Desktop Entry]\nType=Application\nExec=/opt/x\n", MacAppService::Status::enabled},
        {"[Desktop Entry]\nHidden=true\n", MacAppService::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", MacAppService::Status::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", MacAppService::Status::enabled},
        {"[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", MacAppService::Status::enabled},
    };
    for (const auto& row : rows) {
        QFile file(path);
        // Truncate makes each row's text replace the previous row's text entirely.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.text);
        file.close();
        EXPECT_EQ(item.status(), row.status) << row.text.toStdString();
    }
    EXPECT_TRUE(item.unregisterService());
    // Unregistering deletes the entry file.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(item.status(), MacAppService::Status::notRegistered);
    // registerService reports failure for this item.
    EXPECT_FALSE(item.registerService());
}

} // namespace
} // namespace qv
