/*
 * Checks how the app header value is built: the platform, a slash, the version, and the build in
 * parentheses when it is usable. A bad version gives no value at all, while a bad build is only
 * dropped. Values read from the bundle count only when they are text.
 */
#include "Core/Networking/QuorvaleAppHeader.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(QuorvaleAppHeader, FormsTheValueFromVersionAndBuild) {
    struct Case {
        std::optional<QString> version;
        std::optional<QString> build;
        std::optional<QString> expected;
    };
    const auto text = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    // Spaces and tabs around either part are trimmed, but a line break is not: a version ending in
    // one yields no value, and such a build is dropped. The build is kept only as 1 to 9 ASCII
    // digits, so ten digits, a sign, a letter or full-width digits drop it.
    const Case cases[] = {
        {text("2.4.1"), text("317"), text("mac/2.4.1 (317)")},
        {text(" \t2.4.1 "), text("\t317 "), text("mac/2.4.1 (317)")},
        {text("2.4.1"), text("317a"), text("mac/2.4.1")},
        {text("2.4.1"), text("1234567890"), text("mac/2.4.1")},
        {text("2.4.1"), text("123456789"), text("mac/2.4.1 (123456789)")},
        {text("2.4.1"), std::nullopt, text("mac/2.4.1")},
        {text("2.4.1"), text(""), text("mac/2.4.1")},
        {text("2.4.1"), text("   "), text("mac/2.4.1")},
        {text("2.4.1"), text("-17"), text("mac/2.4.1")},
        {text("2.4.1"), text("３１７"), text("mac/2.4.1")},
        {text("2.4.1"), text("317\n"), text("mac/2.4.1")},
        {text("2.4.1\n"), text("317"), std::nullopt},
        {text("v2.4.1"), text("317"), std::nullopt},
        {text(""), text("317"), std::nullopt},
        {std::nullopt, text("317"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuorvaleAppHeader::make(QStringLiteral("mac"), c.version, c.build), c.expected)
            << c.version.value_or(QStringLiteral("<absent>")).toStdString() << " / "
            << c.build.value_or(QStringLiteral("<absent>")).toStdString();
    }
}

// A version is one to four dot-separated groups of one to six ASCII digits. isVersion trims
// nothing, so '1.0 ' fails, and non-ASCII digits fail too.
TEST(QuorvaleAppHeader, AcceptsOnlyOneToFourGroupsOfUpToSixDigits) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},     {"1.2.3.4", true}, {"123456.0", true}, {"0.0.0", true},    {"1.2.3.4.5", false},
        {"1..2", false}, {"1.2.", false},   {".1", false},      {"1234567", false}, {"1.0-beta", false},
        {"a1.0", false}, {"1.0 ", false},   {"+1.0", false},    {"", false},        {".", false},
        {"1,2", false},  {"١.٢", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(QuorvaleAppHeader::isVersion(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(QuorvaleAppHeader, TakesBundleValuesOnlyWhenTheyAreText) {
    InMemoryInfoDictionary info;
    info.set(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.4.1"));
    // A number under CFBundleVersion is ignored, so the value carries no build.
    info.set(QStringLiteral("CFBundleVersion"), std::int64_t{317});
    EXPECT_EQ(QuorvaleAppHeader::valueFor(info), QStringLiteral("mac/2.4.1"));
    info.set(QStringLiteral("CFBundleVersion"), QStringLiteral("317"));
    EXPECT_EQ(QuorvaleAppHeader::valueFor(info), QStringLiteral("mac/2.4.1 (317)"));
    // A non-text version leaves no value at all.
    info.set(QStringLiteral("CFBundleShortVersionString"), true);
    EXPECT_EQ(QuorvaleAppHeader::valueFor(info), std::nullopt);

    // The test program has no bundle: requests would go without the header.
    EXPECT_EQ(QuorvaleAppHeader::value(), std::nullopt);
}
