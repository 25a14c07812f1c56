/*
 * Tests reading an Info.plist-style property list and locating the bundle around an executable.
 * The dictionary keeps only the entries of the top-level dictionary and gives typed access. text,
 * integer and boolean each answer only for a value of their own type, and value covers any
 * top-level entry. A document that is not a property list with a well-formed dictionary at its
 * root is refused as a whole.
 */
#include "Platform/Linux/PropertyListInfoDictionary.h"
#include "Platform/MainBundle.h"
#include "Tests/Support/FixturePath.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(PropertyListInfoDictionary, KeepsTextIntegerAndBooleanValuesOfTheTopLevel) {
    const auto dictionary =
        PropertyListInfoDictionary::load(test::fixturePath(QStringLiteral("Platform/Info.plist")));
    ASSERT_TRUE(dictionary.has_value()) << dictionary.error().toStdString();

    EXPECT_EQ(dictionary->text(QStringLiteral("CFBundleIdentifier")), QStringLiteral("com.example.Fixture"));
    // Text comes back as written, surrounding spaces included, with XML entities decoded.
    EXPECT_EQ(dictionary->text(QStringLiteral("CFBundleShortVersionString")), QStringLiteral(" 2.4.1 "));
    EXPECT_EQ(dictionary->text(QStringLiteral("Escaped")), QStringLiteral("a & b <c>"));
    EXPECT_EQ(dictionary->integer(QStringLiteral("CFBundleVersion")), 317);
    EXPECT_EQ(dictionary->boolean(QStringLiteral("APP_ENVIRONMENT")), true);
    EXPECT_EQ(dictionary->boolean(QStringLiteral("LSUIElement")), false);
}

TEST(PropertyListInfoDictionary, NonTextValuesReadAsMissingText) {
    const auto dictionary =
        PropertyListInfoDictionary::load(test::fixturePath(QStringLiteral("Platform/Info.plist")));
    ASSERT_TRUE(dictionary.has_value());

    // text answers only for string values: integers, booleans, a real, a nested dictionary and a
    // missing key all read as missing.
    for (const char* key :
         {"CFBundleVersion", "API_BASE_URL", "APP_ENVIRONMENT", "Ratio", "Settings", "Absent"}) {
        EXPECT_FALSE(dictionary->text(QString::fromLatin1(key)).has_value()) << key;
    }
    // A nested dictionary's keys never leak into the top level.
    EXPECT_FALSE(dictionary->value(QStringLiteral("API_BASE_URL")).has_value());
}

TEST(PropertyListInfoDictionary, RefusesDocumentsThatAreNotADictionaryPropertyList) {
    // Refused in turn: an empty document, a non-plist root, an array root, a value without a key,
    // a key without a value, an integer with trailing junk and an unclosed string.
    const char* documents[] = {
        "",
        "<html><body/></html>",
        "<plist version=\"1.0\"><array/></plist>",
        "<plist><dict><string>value without key</string></dict></plist>",
        "<plist><dict><key>A</key></dict></plist>",
        "<plist><dict><key>A</key><integer>12x</integer></dict></plist>",
        "<plist><dict><key>A</key><string>unclosed</dict></plist>",
    };
    for (const char* document : documents) {
        EXPECT_FALSE(PropertyListInfoDictionary::parse(QByteArray(document)).has_value()) << document;
    }
    // A missing file fails instead of giving an empty dictionary.
    EXPECT_FALSE(PropertyListInfoDictionary::load(QStringLiteral("/nonexistent/Info.plist")).has_value());
}

TEST(MainBundle, FindsTheBundleAroundAnExecutable) {
    struct Case {
        const char* executable;
        std::optional<QString> bundle;
    };
    // The executable has to sit at bundle/Contents/MacOS/name, and the bundle directory comes
    // back, whether an .app or an .xpc nested inside one. A plain directory, a missing MacOS step
    // or a directory without such an extension gives nothing.
    const Case cases[] = {
        {"/opt/Quorvale Internet Monitor.app/Contents/MacOS/QuorvaleMonitor",
         QStringLiteral("/opt/Quorvale Internet Monitor.app")},
        {"/opt/A.app/Contents/XPCServices/QuorvaleInstaller.xpc/Contents/MacOS/QuorvaleInstaller",
         QStringLiteral("/opt/A.app/Contents/XPCServices/QuorvaleInstaller.xpc")},
        {"/usr/bin/QuorvaleMonitor", std::nullopt},
        {"/opt/A.app/Contents/QuorvaleMonitor", std::nullopt},
        {"/opt/NotABundle/Contents/MacOS/QuorvaleMonitor", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainBundle::bundleContaining(QString::fromUtf8(c.executable)), c.bundle) << c.executable;
    }
}

TEST(MainBundle, BuiltBundleCarriesTheBuildSettings) {
    const auto dictionary =
        PropertyListInfoDictionary::load(QStringLiteral(QV_BUNDLE_DIR "/Contents/Info.plist"));
    ASSERT_TRUE(dictionary.has_value()) << dictionary.error().toStdString();
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
                            "CFBundleExecutable", "API_BASE_URL", "APP_ENVIRONMENT"}) {
        const auto value = dictionary->text(QString::fromLatin1(key));
        ASSERT_TRUE(value.has_value()) << key;
        EXPECT_FALSE(value->isEmpty()) << key;
    }
    EXPECT_EQ(dictionary->text(QStringLiteral("CFBundleExecutable")), QStringLiteral("QuorvaleMonitor"));
}
