/*
 * Checks the device-secret maker and the computer-name rules. A secret is 32 bytes from a byte
 * source, written in URL-safe base64 without padding, with a fallback when the source fails or
 * returns too few bytes. Names are trimmed, clipped to 60 user-visible characters, and replaced by
 * "Mac" when blank, with the pretty name preferred over the host name. The app version is read
 * from an info dictionary only when it is text.
 */
#include "MacMonitor/Sources/Services/MacComputer.h"
#include "MacMonitor/Sources/Services/MacDeviceSecret.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cerrno>

namespace qv {
namespace {

TEST(MacDeviceSecret, LiveSecretsAre43UrlSafeCharactersAndDiffer) {
    const QString first = MacDeviceSecret::make();
    const QString second = MacDeviceSecret::make();
    // 32 bytes are 256 bits; at six bits a character that takes 43 characters, the last carrying
    // four data bits, and no '=' padding follows.
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(alphabet.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(alphabet.match(second).hasMatch()) << second.toStdString();
    EXPECT_NE(first, second);
}

TEST(MacDeviceSecret, EncodesTheBytesUrlSafeWithoutPadding) {
    const auto fixed = [](QByteArray bytes) {
        // The injected source checks that exactly 32 bytes are asked for and then hands back the
        // given ones.
        return [bytes](qsizetype count) -> std::expected<QByteArray, int> {
            EXPECT_EQ(count, 32);
            return bytes;
        };
    };
    // With every bit set, each full six-bit group is 63, which is written '_'. The last character
    // holds four set bits followed by two zero bits, which is '8'.
    EXPECT_EQ(MacDeviceSecret::make(fixed(QByteArray(32, '\xff'))), QString(42, u'_') + u'8');
    // These bytes make "+" and "/" in the standard alphabet.
    QByteArray plusAndSlash;
    while (plusAndSlash.size() < 32) {
        plusAndSlash.append(QByteArray::fromHex("fbffbf"));
    }
    plusAndSlash.truncate(32);
    EXPECT_EQ(MacDeviceSecret::make(fixed(plusAndSlash)), QStringLiteral("-_").repeated(21) + u'8');
}

TEST(MacDeviceSecret, FallsBackWhenTheSourceFailsOrComesBackShort) {
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const auto failing = [](qsizetype) -> std::expected<QByteArray, int> { return std::unexpected(ENOSYS); };
    const auto shortOne = [](qsizetype) -> std::expected<QByteArray, int> { return QByteArray(5, 'a'); };
    const QString a = MacDeviceSecret::make(failing);
    const QString b = MacDeviceSecret::make(shortOne);
    EXPECT_TRUE(alphabet.match(a).hasMatch()) << a.toStdString();
    EXPECT_TRUE(alphabet.match(b).hasMatch()) << b.toStdString();
    // The two fallbacks still differ, so the fallback does not yield one fixed string.
    EXPECT_NE(a, b);
}

TEST(MacComputer, ClipsNames) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString accented = QStringLiteral("e\u0301");
    struct Row {
        QString input;
        QString expected;
    };
    // Clipping counts user-perceived characters. The family emoji, several code points joined by
    // zero-width joiners, stays whole as the 60th character and the text after it goes. Each e
    // with its combining accent counts once, so 61 of them become 60. Trimming also removes
    // no-break and em spaces.
    const std::vector<Row> rows{
        {QString(70, u'a'), QString(60, u'a')},
        {QString(60, u'b'), QString(60, u'b')},
        {QStringLiteral("     "), QStringLiteral("Mac")},
        {QString(), QStringLiteral("Mac")},
        {QStringLiteral(" Kitchen laptop\n"), QStringLiteral("Kitchen laptop")},
        {QStringLiteral("\u00A0Den\u2003"), QStringLiteral("Den")},
        {QString(59, u'c') + family + QStringLiteral("tail"), QString(59, u'c') + family},
        {accented.repeated(61), accented.repeated(60)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacComputer::clipped(row.input), row.expected) << row.input.toStdString();
    }
}

class FakeComputerName : public ComputerName {
public:
    std::optional<QString> pretty;
    std::optional<QString> host;
    // Each accessor returns its field as set, so a test can supply either name, both or neither.
    std::optional<QString> prettyName() override { return pretty; }
    std::optional<QString> hostName() override { return host; }
};

TEST(MacComputer, PrefersThePrettyNameThenTheHostName) {
    FakeComputerName source;
    source.pretty = QStringLiteral("  Anna's Laptop ");
    source.host = QStringLiteral("anna-laptop");
    EXPECT_EQ(MacComputer::name(source), QStringLiteral("Anna's Laptop"));
    source.pretty = QStringLiteral("   ");
    EXPECT_EQ(MacComputer::name(source), QStringLiteral("anna-laptop"));
    source.pretty.reset();
    source.host = QString(80, u'h');
    // An 80-character host name is clipped to 60 like any other name.
    EXPECT_EQ(MacComputer::name(source), QString(60, u'h'));
    source.host.reset();
    EXPECT_EQ(MacComputer::name(source), QStringLiteral("Mac"));
    // The overload without arguments reads the live system and still gives a non-empty name.
    EXPECT_FALSE(MacComputer::name().isEmpty());
}

TEST(MacComputer, AppVersionIsTheShortVersionWhenItIsText) {
    InMemoryInfoDictionary info;
    EXPECT_EQ(MacComputer::appVersion(info), std::nullopt);
    info.set(QStringLiteral("CFBundleShortVersionString"), std::int64_t{3});
    // A value that is not text counts as no version.
    EXPECT_EQ(MacComputer::appVersion(info), std::nullopt);
    info.set(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2"));
    EXPECT_EQ(MacComputer::appVersion(info), QStringLiteral("1.4.2"));
}

} // namespace
} // namespace qv
