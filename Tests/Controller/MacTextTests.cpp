/*
 * Tests how MacText turns message ids into display texts. With no table loaded, a key comes back
 * as itself. With the English table held by `WithTable`, the bundle's keys resolve to real,
 * non-empty texts. The `.ts` source is scanned for words that belong to another desktop. A small
 * table compiled here with lrelease checks how `format` places its arguments.
 */
#include "MacMonitor/Sources/Display/MacText.h"
#include "Tests/Support/EnglishTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using WithTable = test::EnglishTexts;
// Used only in the failure message, to say where the compiled table was looked for.
const QString resourcesFolder = test::EnglishTexts::resourcesFolder();

// Relies on no translation table being installed when it runs, so every lookup misses.
TEST(MacText, WithoutTableEveryTextIsItsKey) {
    EXPECT_EQ(MacText::text("error.generic"), QStringLiteral("error.generic"));
    EXPECT_EQ(MacText::text("no.such.key"), QStringLiteral("no.such.key"));
    // Arguments of a missing text are dropped.
    EXPECT_EQ(MacText::format("status_window.line", {QStringLiteral("Home")}),
              QStringLiteral("status_window.line"));
}

TEST(MacText, BundleTableGivesEnglishTexts) {
    WithTable table;
    ASSERT_TRUE(table.loaded()) << "no compiled table in " << resourcesFolder.toStdString();
    EXPECT_EQ(MacText::text("status.default_place"), QStringLiteral("Home"));
    EXPECT_NE(MacText::text("error.remove_offline"), QStringLiteral("error.remove_offline"));
    // A key the table lacks still shows itself.
    EXPECT_EQ(MacText::text("no.such.key"), QStringLiteral("no.such.key"));
}

TEST(MacText, EveryBundleTextIsNonEmpty) {
    WithTable table;
    ASSERT_TRUE(table.loaded());
    for (const char* key :
         {"error.generic", "error.limit", "error.login_item", "error.offline", "error.remove_offline",
          "error.still_home_no_router", "error.too_many", "error.unavailable"}) {
        const QString text = MacText::text(key);
        EXPECT_FALSE(text.isEmpty()) << key;
        EXPECT_NE(text, QString::fromLatin1(key)) << key;
    }
}

// The texts speak of what a Linux desktop has: a tray or an applications menu, a home folder, no
// menu bar, no Applications folder and no disk images; a row that acts at once carries no ellipsis.
TEST(MacText, EnglishTextsUseTheWordsOfALinuxDesktop) {
    QFile source(QStringLiteral(QV_TRANSLATIONS_DIR "/quorvale_en.ts"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString table = QString::fromUtf8(source.readAll());
    // Captures each message's id and its source text; `[^<]*` stops at the first `<`, so only the
    // text before any markup is checked.
    const QRegularExpression translation(
        QStringLiteral("<message id=\"([^\"]+)\">\\s*<source>([^<]*)</source>"));
    int count = 0;
    for (auto match = translation.globalMatch(table); match.hasNext();) {
        const auto found = match.next();
        const QString key = found.captured(1);
        const QString text = found.captured(2);
        ++count;
        for (const char* word : {"Applications folder", "disk image", "menu bar", "Mac", "Dock", "Finder"}) {
            // `\b` keeps a word from matching inside a longer one: "Machine" passes, because the
            // `h` after "Mac" is a word character. Case is ignored, so "mac" also fails.
            const QRegularExpression whole(QStringLiteral("\\b%1\\b").arg(QString::fromLatin1(word)),
                                           QRegularExpression::CaseInsensitiveOption);
            EXPECT_FALSE(text.contains(whole)) << key.toStdString() << ": " << text.toStdString();
        }
    }
    // Guards against a regex that matches nothing, which would let the word checks pass with no
    // messages checked.
    EXPECT_GT(count, 80);

    WithTable english;
    ASSERT_TRUE(english.loaded());
    // An ellipsis marks a row that opens a window; removal acts at once.
    EXPECT_FALSE(MacText::text("menu.remove").endsWith(u'…'));
    EXPECT_TRUE(MacText::text("menu.set_up").endsWith(u'…')) << "it opens a window";
    // The place line says where, not what runs, so it holds while paused.
    EXPECT_EQ(MacText::format("status_window.line", {QStringLiteral("Cabin")}),
              QStringLiteral("Home network: Cabin"));
    // These keys must resolve, so the texts for a desktop without a tray exist in the table.
    for (const char* key : {"setup.done.menu.no_tray", "status_window.menu_bar.no_tray"}) {
        EXPECT_NE(MacText::text(key), QString::fromLatin1(key));
    }
}

TEST(MacText, FormatSubstitutesInOnePass) {
    // A table of our own, so the patterns are fixed here.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("quorvale_en.ts"));
    const QString qm = dir.filePath(QStringLiteral("quorvale_en.qm"));
    QFile file(ts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en"><context><name></name>
<message id="t.two"><source>%1 at %2</source><translation>%1 at %2</translation></message>
<message id="t.swapped"><source>%2, then %1</source><translation>%2, then %1</translation></message>
<message id="t.percent"><source>100% of %1 and %3</source><translation>100% of %1 and %3</translation></message>
</context></TS>
)");
    file.close();
    // `-idbased` compiles the table by message id, matching how MacText looks texts up. Any
    // nonzero exit stops the test.
    ASSERT_EQ(QProcess::execute(
                  QStringLiteral(QV_LRELEASE_PATH),
                  {QStringLiteral("-idbased"), QStringLiteral("-silent"), ts, QStringLiteral("-qm"), qm}),
              0);
    // The translator stays installed only until the removal at the end of this test, so later
    // tests do not see these patterns.
    auto translator = MacText::loadTable(dir.path(), QLocale(QLocale::English));
    ASSERT_TRUE(translator);
    QCoreApplication::installTranslator(translator.get());

    struct Case {
        const char* key;
        QStringList arguments;
        QString expected;
    };
    // One pass means inserted text is never scanned again. For "Office %2" with "10:05", a second
    // pass would give "Office 10:05 at 10:05". A marker with no matching argument, like `%3` here
    // or both markers when no arguments are given, is left in the text.
    const Case cases[] = {
        {"t.two", {QStringLiteral("Home"), QStringLiteral("10:05")}, QStringLiteral("Home at 10:05")},
        // An argument holding a marker is inserted as it stands.
        {"t.two",
         {QStringLiteral("Office %2"), QStringLiteral("10:05")},
         QStringLiteral("Office %2 at 10:05")},
        {"t.two", {QStringLiteral("%1%1"), QStringLiteral("x")}, QStringLiteral("%1%1 at x")},
        {"t.swapped", {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b, then a")},
        // A lone percent sign and a marker without an argument stay.
        {"t.percent", {QStringLiteral("A")}, QStringLiteral("100% of A and %3")},
        {"t.two", {}, QStringLiteral("%1 at %2")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacText::format(c.key, c.arguments), c.expected) << c.key;
    }
    QCoreApplication::removeTranslator(translator.get());
}

} // namespace
} // namespace qv
