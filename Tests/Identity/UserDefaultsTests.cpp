/*
 * Checks the UserDefaults interface against an in-memory store and a JSON-file store. A
 * parameterised fixture runs the same round-trip and removal checks on both stores. For the file
 * store it also reads back through a second instance opened on the same path, so every value must
 * survive the file. A second fixture seeds raw bytes in a temporary folder to test file-only
 * behaviour: two instances sharing one file, permissions, leftover files, members the store does
 * not understand, unparsable content and failed writes. readAs lets each stored value be probed
 * under every kind.
 */
#include "Platform/Linux/JsonFileUserDefaults.h"
#include "Platform/UserDefaults.h"

#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace qv {
namespace {

using namespace std::chrono_literals;

// One entry per typed getter; readAs maps each to its getter, and failure messages print it as a
// plain int.
enum class Kind { Boolean, Integer, Number, Text, Data, Date, TextList, NumberList };

// Reads `key` as `kind`, giving the value when present.
std::optional<DefaultsValue> readAs(const UserDefaults& defaults, const QString& key, Kind kind) {
    // transform leaves an absent read as nullopt and wraps a present one in DefaultsValue, so it
    // can be compared with a sample; the final nullopt only covers a value outside the
    // enumerators.
    switch (kind) {
    case Kind::Boolean:
        return defaults.boolean(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::Integer:
        return defaults.integer(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::Number:
        return defaults.number(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::Text:
        return defaults.text(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::Data:
        return defaults.data(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::Date:
        return defaults.date(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::TextList:
        return defaults.textList(key).transform([](auto v) { return DefaultsValue(v); });
    case Kind::NumberList:
        return defaults.numberList(key).transform([](auto v) { return DefaultsValue(v); });
    }
    return std::nullopt;
}

// A stored value and the kind it was written as; the test expects every kind not named here or in
// alsoReadsAs to read as absent.
struct Sample {
    const char* key;
    DefaultsValue value;
    Kind kind;
    // The other kinds under which the value also reads (an integer is a number too).
    std::vector<Kind> alsoReadsAs;
};

std::vector<Sample> samples() {
    // The explicit length is required because the bytes begin with a zero, which would end a
    // C-string construction at once.
    QByteArray binary("\x00\x01\xff routers \x00", 12);
    // The integer is -(2^53+1), which no double holds exactly, so only an integer read keeps every
    // digit. 5.0 must still read as a number and not an integer. The empty text, pre-1970 date and
    // non-ASCII text cover edge cases.
    return {
        {"flag", true, Kind::Boolean, {}},
        {"off", false, Kind::Boolean, {}},
        {"count", std::int64_t(-9'007'199'254'740'993), Kind::Integer, {Kind::Number}},
        {"whole double", 5.0, Kind::Number, {}},
        {"ratio", 0.1, Kind::Number, {}},
        {"name", u"Wohnzimmer – Küche ✓"_s, Kind::Text, {}},
        {"empty text", QString(), Kind::Text, {}},
        {"router", binary, Kind::Data, {}},
        {"paused at", DefaultsDate(1'740'837'900'123ms), Kind::Date, {}},
        {"before 1970", DefaultsDate(-1'500ms), Kind::Date, {}},
        {"copies", QStringList{u"/opt/a"_s, u"ü"_s}, Kind::TextList, {}},
        {"speed times", std::vector<double>{1'740'837'900.5, 3.0}, Kind::NumberList, {}},
    };
}

// Both stores behave alike; the file store is also read back through a second instance.
class UserDefaultsKinds : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter selects the file store, whose path has folders the temporary directory does
    // not yet contain.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam()) {
            m_defaults = std::make_unique<JsonFileUserDefaults>(path());
        } else {
            m_defaults = std::make_unique<InMemoryUserDefaults>();
        }
    }
    QString path() const { return m_folder.filePath(u"config/Quorvale/user-defaults.json"_s); }

    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults;
};

TEST_P(UserDefaultsKinds, EveryKindRoundTripsAndReadsAsAbsentUnderAnyOtherKind) {
    for (const auto& sample : samples()) {
        EXPECT_TRUE(m_defaults->setValue(QString::fromUtf8(sample.key), sample.value)) << sample.key;
    }
    // The reopened instance is built only after all writes, so it can only see values that reached
    // the file.
    std::vector<const UserDefaults*> readers{m_defaults.get()};
    std::unique_ptr<JsonFileUserDefaults> reopened;
    if (GetParam()) {
        reopened = std::make_unique<JsonFileUserDefaults>(path());
        readers.push_back(reopened.get());
    }
    const std::vector<Kind> kinds{Kind::Boolean, Kind::Integer, Kind::Number,   Kind::Text,
                                  Kind::Data,    Kind::Date,    Kind::TextList, Kind::NumberList};
    for (const auto* reader : readers) {
        for (const auto& sample : samples()) {
            const QString key = QString::fromUtf8(sample.key);
            EXPECT_EQ(reader->value(key), sample.value) << sample.key;
            for (const Kind kind : kinds) {
                // A kind counts as readable only when it is the written kind or listed in
                // alsoReadsAs. Example: "count" reads as Integer and Number, and as absent under
                // the other six.
                const bool readable = kind == sample.kind || std::ranges::count(sample.alsoReadsAs, kind) > 0;
                EXPECT_EQ(readAs(*reader, key, kind).has_value(), readable)
                    << sample.key << " as kind " << static_cast<int>(kind);
            }
        }
        // -(2^53+1) lies halfway between two doubles and rounds to the even one, -(2^53), so the
        // number read is not the stored integer.
        EXPECT_EQ(reader->number(u"count"_s), -9'007'199'254'740'992.0);
        EXPECT_FALSE(reader->value(u"never written"_s).has_value());
    }
}

TEST_P(UserDefaultsKinds, RemoveForgetsTheKeyAndAnEmptyListReadsAsEitherKind) {
    EXPECT_TRUE(m_defaults->setBoolean(u"flag"_s, true));
    EXPECT_TRUE(m_defaults->remove(u"flag"_s));
    // Removing a key that was never written still reports success.
    EXPECT_TRUE(m_defaults->remove(u"never written"_s));
    EXPECT_FALSE(m_defaults->boolean(u"flag"_s).has_value());

    // An empty list carries no element type, so the same key must read as both an empty number
    // list and an empty text list.
    EXPECT_TRUE(m_defaults->setNumberList(u"times"_s, {}));
    EXPECT_EQ(m_defaults->numberList(u"times"_s), std::vector<double>());
    EXPECT_EQ(m_defaults->textList(u"times"_s), QStringList());
    // The text "true" must not be converted, so a boolean read of it stays absent.
    EXPECT_TRUE(m_defaults->setText(u"flag"_s, u"true"_s));
    EXPECT_FALSE(m_defaults->boolean(u"flag"_s).has_value());
}

// The generated names become the InMemory and JsonFile suffixes of the test names.
INSTANTIATE_TEST_SUITE_P(Stores, UserDefaultsKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "JsonFile" : "InMemory"; });

class JsonFileUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    QString path() const { return m_folder.filePath(u"Quorvale/user-defaults.json"_s); }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The temporary directory starts empty, so the parent folder is made before the file is
    // opened.
    void writeFile(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path()).path());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QTemporaryDir m_folder;
};

// Both instances write to one path, and first must see second's write without being reopened.
TEST_F(JsonFileUserDefaultsTest, TwoCopiesSeeEachOthersWritesAndLoseNoKeys) {
    JsonFileUserDefaults first(path());
    JsonFileUserDefaults second(path());
    EXPECT_FALSE(first.boolean(u"quorvale.monitor.setupIntent"_s).has_value());

    ASSERT_TRUE(second.setBoolean(u"quorvale.monitor.setupIntent"_s, true));
    EXPECT_EQ(first.boolean(u"quorvale.monitor.setupIntent"_s), true);

    // Each writes its own key on top of what the other wrote.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(first.setInteger(u"first"_s, round));
        ASSERT_TRUE(second.setInteger(u"second"_s, round));
    }
    JsonFileUserDefaults third(path());
    EXPECT_EQ(third.integer(u"first"_s), 19);
    EXPECT_EQ(third.integer(u"second"_s), 19);
    EXPECT_EQ(third.boolean(u"quorvale.monitor.setupIntent"_s), true);

    ASSERT_TRUE(second.remove(u"first"_s));
    EXPECT_FALSE(first.integer(u"first"_s).has_value());
}

TEST_F(JsonFileUserDefaultsTest, KeepsTheFilePrivateAndLeavesNoPartialFileBehind) {
    JsonFileUserDefaults defaults(path());
    ASSERT_TRUE(defaults.setText(u"quorvale.monitor.name"_s, u"Home"_s));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // Only the permission bits are compared; the file must be owner read/write and its folder
    // owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path()).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Hidden files are listed too, so a leftover temporary file would show up; only the data file
    // and its lock file may remain.
    const auto names = QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names, (QStringList{u"user-defaults.json"_s, u"user-defaults.json.lock"_s}));
}

TEST_F(JsonFileUserDefaultsTest, ForeignMembersReadAsAbsentAndSurviveAWrite) {
    // The first four members have shapes or ranges the store does not read, such as 2^64-1, which
    // is above the int64 range. They must read as absent yet still be in the file after an
    // unrelated write.
    writeFile(R"({"odd": {"date": "2025-03-01"}, "mixed": [1, "a"], "big": 18446744073709551615,
                 "bad data": {"data": "***"}, "flag": true})");
    JsonFileUserDefaults defaults(path());
    for (const QString& key : QStringList{u"odd"_s, u"mixed"_s, u"big"_s, u"bad data"_s}) {
        EXPECT_FALSE(defaults.value(key).has_value()) << key.toStdString();
    }
    EXPECT_EQ(defaults.boolean(u"flag"_s), true);
    ASSERT_TRUE(defaults.setBoolean(u"flag"_s, false));
    const auto written = fileBytes();
    EXPECT_TRUE(written.contains(R"("odd": {)")) << written.toStdString();
    EXPECT_TRUE(written.contains(R"("mixed": [)"));
    EXPECT_TRUE(written.contains("18446744073709551615"));
}

TEST_F(JsonFileUserDefaultsTest, AnUnreadableFileStartsEmptyAndIsKeptAside) {
    // The content is cut off mid-token and cannot be parsed as JSON.
    writeFile("{\"flag\": tru");
    JsonFileUserDefaults defaults(path());
    EXPECT_FALSE(defaults.boolean(u"flag"_s).has_value());
    ASSERT_TRUE(defaults.setBoolean(u"other"_s, true));
    // After the first write, the unparsable bytes must be found unchanged in a ".damaged" file
    // beside the new one.
    QFile aside(path() + u".damaged"_s);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"flag\": tru"));
    EXPECT_EQ(JsonFileUserDefaults(path()).boolean(u"other"_s), true);
}

TEST_F(JsonFileUserDefaultsTest, AFailedWriteIsReportedButSeenByThisRun) {
    // The folder cannot be made: a file stands where it should be.
    writeFile("{}");
    JsonFileUserDefaults defaults(path() + u"/inside/user-defaults.json"_s);
    EXPECT_FALSE(defaults.setText(u"name"_s, u"Home"_s));
    // The failed write still updates this instance's in-memory view.
    EXPECT_EQ(defaults.text(u"name"_s), u"Home"_s);

    JsonFileUserDefaults good(path());
    // Non-finite numbers are refused outright: unlike the failed disk write above, the value is
    // not kept in memory either.
    EXPECT_FALSE(good.setNumber(u"ratio"_s, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(good.setNumberList(u"times"_s, {1.0, INFINITY}));
    EXPECT_FALSE(good.value(u"ratio"_s).has_value());
    EXPECT_FALSE(good.value(u"times"_s).has_value());
}

} // namespace
} // namespace qv
