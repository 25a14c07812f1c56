#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Core/Monitoring/Identity/MonitorTokenStore.h"

#include "Tests/Support/FakeSecretStore.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace qv {
namespace {

using test::FakeKeychain;

const QString service = MonitorTokenStore::service();
const QString account = MonitorTokenStore::account();

enum class Loaded { Token, NoToken, Unavailable };

struct LoadCase {
    const char* name;
    std::optional<QByteArray> modern;
    std::optional<QByteArray> legacy;
    bool modernUnavailable;
    bool legacyUnavailable;
    Loaded expected;
    QString token;
};

TEST(MonitorTokenStore, LoadsFromThePreferredStoreFirstAndTellsNoTokenFromUnreachable) {
    const QByteArray nonAscii = u"Schlüssel-✓-tøken"_s.toUtf8();
    const std::vector<LoadCase> cases{
        {"legacy only", std::nullopt, "legacy-token", false, false, Loaded::Token, u"legacy-token"_s},
        {"both", "modern-token", "legacy-token", false, false, Loaded::Token, u"modern-token"_s},
        {"non-ASCII", nonAscii, std::nullopt, false, false, Loaded::Token, u"Schlüssel-✓-tøken"_s},
        {"empty modern item", QByteArray(""), "legacy-token", false, false, Loaded::Token, u"legacy-token"_s},
        {"empty item only", std::nullopt, QByteArray(""), false, false, Loaded::NoToken, {}},
        {"not UTF-8", QByteArray("\xff\xfe tok"), "legacy-token", false, false, Loaded::NoToken, {}},
        {"nothing", std::nullopt, std::nullopt, false, false, Loaded::NoToken, {}},
        {"modern unreachable, legacy empty",
         std::nullopt,
         std::nullopt,
         true,
         false,
         Loaded::Unavailable,
         {}},
        {"modern unreachable, legacy holds it", std::nullopt, "legacy-token", true, false, Loaded::Token,
         u"legacy-token"_s},
        {"legacy unreachable, modern empty",
         std::nullopt,
         std::nullopt,
         false,
         true,
         Loaded::Unavailable,
         {}},
        {"legacy unreachable, modern holds it", "modern-token", std::nullopt, false, true, Loaded::Token,
         u"modern-token"_s},
        {"both unreachable", std::nullopt, std::nullopt, true, true, Loaded::Unavailable, {}},
    };
    for (const auto& row : cases) {
        FakeKeychain fake;
        if (row.modern) {
            fake.modern.put(service, account, *row.modern);
        }
        if (row.legacy) {
            fake.legacy.put(service, account, *row.legacy);
        }
        fake.modern.unavailable = row.modernUnavailable;
        fake.legacy.unavailable = row.legacyUnavailable;
        const auto loaded = MonitorTokenStore(fake.keychain).load();
        switch (row.expected) {
        case Loaded::Token:
            ASSERT_TRUE(loaded.has_value()) << row.name;
            EXPECT_EQ(*loaded, row.token) << row.name;
            break;
        case Loaded::NoToken:
            ASSERT_TRUE(loaded.has_value()) << row.name;
            EXPECT_FALSE(loaded->has_value()) << row.name;
            break;
        case Loaded::Unavailable:
            ASSERT_FALSE(loaded.has_value()) << row.name;
            EXPECT_EQ(loaded.error().kind, SecretStoreFailure::Kind::Unavailable) << row.name;
            break;
        }
        // Reading never deletes, not even an unusable item.
        EXPECT_EQ(fake.modern.item(service, account), row.modern) << row.name;
        EXPECT_EQ(fake.legacy.item(service, account), row.legacy) << row.name;
    }
}

struct SaveCase {
    const char* name;
    std::optional<QByteArray> modernBefore;
    std::optional<QByteArray> legacyBefore;
    bool modernRefuses;
    bool modernUnavailable;
    bool legacyRefuses;
    bool saved;
    std::optional<QByteArray> modernAfter;
    std::optional<QByteArray> legacyAfter;
};

TEST(MonitorKeychain, SaveLeavesExactlyOneItemAndReportsWhenNoStoreTookIt) {
    const std::vector<SaveCase> cases{
        {"fresh", std::nullopt, std::nullopt, false, false, false, true, "new", std::nullopt},
        {"over a legacy item", std::nullopt, "old", false, false, false, true, "new", std::nullopt},
        {"over items in both", "old", "older", false, false, false, true, "new", std::nullopt},
        {"preferred refuses", "old", "older", true, false, false, true, std::nullopt, "new"},
        {"preferred unreachable", std::nullopt, "old", false, true, false, true, std::nullopt, "new"},
        {"both refuse", "old", "older", true, false, true, false, std::nullopt, std::nullopt},
        {"both refuse, nothing before", std::nullopt, std::nullopt, true, false, true, false, std::nullopt,
         std::nullopt},
    };
    for (const auto& row : cases) {
        FakeKeychain fake;
        if (row.modernBefore) {
            fake.modern.put(service, account, *row.modernBefore);
        }
        if (row.legacyBefore) {
            fake.legacy.put(service, account, *row.legacyBefore);
        }
        fake.modern.refuseAdd = row.modernRefuses;
        fake.modern.unavailable = row.modernUnavailable;
        fake.legacy.refuseAdd = row.legacyRefuses;
        const auto saved = fake.keychain.save("new", service, account);
        EXPECT_EQ(saved.has_value(), row.saved) << row.name;
        EXPECT_EQ(fake.modern.item(service, account), row.modernAfter) << row.name;
        EXPECT_EQ(fake.legacy.item(service, account), row.legacyAfter) << row.name;
        if (row.saved) {
            fake.modern.unavailable = false;
            const auto loaded = MonitorTokenStore(fake.keychain).load();
            ASSERT_TRUE(loaded.has_value()) << row.name;
            EXPECT_EQ(*loaded, u"new"_s) << row.name;
        }
    }
}

TEST(MonitorKeychain, QueryNamesTheItemAndTheStore) {
    const auto item = MonitorKeychain::query(service, account, false);
    EXPECT_EQ(item.service, u"quorvale.monitor"_s);
    EXPECT_EQ(item.account, u"monitorToken"_s);
    EXPECT_FALSE(item.modern);
}

} // namespace
} // namespace qv
