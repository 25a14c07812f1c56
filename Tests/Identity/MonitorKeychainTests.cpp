/*
 * Checks MonitorKeychain, which keeps the monitor token in a preferred store with a fallback
 * store, and MonitorTokenStore, which loads it through that keychain. Table-driven tests give each
 * fake store its contents and switches (unreachable, absent, refusing adds). Each row then runs
 * one load or one save and compares the result and the item left in each store. Further tests
 * check removal while a store cannot answer and the service and account names the item is kept
 * under.
 */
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

// The three outcomes a load must tell apart: a token, a definite "no token", and a failure of kind
// Unavailable.
enum class Loaded { Token, NoToken, Unavailable };
// Absent differs from Unavailable. An absent preferred store holds nothing, so the fallback alone
// decides. An unavailable one might still hold the item.
enum class Modern { Reachable, Unavailable, Absent };

// One load row: the items placed before the load, each store's state, the expected outcome and
// token, and the items expected afterwards.
struct LoadCase {
    const char* name;
    std::optional<QByteArray> modern;
    std::optional<QByteArray> legacy;
    Modern modernState;
    bool legacyUnavailable;
    Loaded expected;
    QString token;
    // Where the items are afterwards: a fallback copy moves into a preferred store that answers.
    std::optional<QByteArray> modernAfter;
    std::optional<QByteArray> legacyAfter;
};

// The rows expect the following. A fallback token wins over a preferred one and is moved into the
// preferred store when that store answers. An empty item is passed over, and an item that is not
// UTF-8 gives "no token", yet each is left in place. Unavailable results only when an unreachable
// store might hold the token and the other store has none.
TEST(MonitorTokenStore, TakesTheNewestCopyAndTellsNoTokenFromUnreachable) {
    const QByteArray nonAscii = u"Schlüssel-✓-tøken"_s.toUtf8();
    const QByteArray garbage("\xff\xfe tok");
    const QByteArray legacyToken("legacy-token");
    const QByteArray modernToken("modern-token");
    const auto none = std::optional<QByteArray>();
    using enum Modern;
    const std::vector<LoadCase> cases{
        {"legacy only", none, legacyToken, Reachable, false, Loaded::Token, u"legacy-token"_s, legacyToken,
         none},
        // A fallback copy is only ever written when the preferred store could not take the token.
        {"both", modernToken, legacyToken, Reachable, false, Loaded::Token, u"legacy-token"_s, legacyToken,
         none},
        {"non-ASCII", nonAscii, none, Reachable, false, Loaded::Token, u"Schlüssel-✓-tøken"_s, nonAscii,
         none},
        {"empty modern item", QByteArray(""), legacyToken, Reachable, false, Loaded::Token, u"legacy-token"_s,
         legacyToken, none},
        {"empty item only",
         none,
         QByteArray(""),
         Reachable,
         false,
         Loaded::NoToken,
         {},
         none,
         QByteArray("")},
        {"not UTF-8", garbage, none, Reachable, false, Loaded::NoToken, {}, garbage, none},
        {"nothing", none, none, Reachable, false, Loaded::NoToken, {}, none, none},
        {"modern unreachable, legacy empty",
         modernToken,
         none,
         Unavailable,
         false,
         Loaded::Unavailable,
         {},
         modernToken,
         none},
        {"modern unreachable, legacy holds it", modernToken, legacyToken, Unavailable, false, Loaded::Token,
         u"legacy-token"_s, modernToken, legacyToken},
        {"legacy unreachable, modern empty",
         none,
         none,
         Reachable,
         true,
         Loaded::Unavailable,
         {},
         none,
         none},
        {"legacy unreachable, modern holds it", modernToken, none, Reachable, true, Loaded::Token,
         u"modern-token"_s, modernToken, none},
        {"both unreachable", none, none, Unavailable, true, Loaded::Unavailable, {}, none, none},
        // No Secret Service on this desktop: the file store is the store.
        {"modern absent, nothing", none, none, Absent, false, Loaded::NoToken, {}, none, none},
        {"modern absent, legacy holds it", none, legacyToken, Absent, false, Loaded::Token, u"legacy-token"_s,
         none, legacyToken},
    };
    // Each row gets a fresh FakeKeychain, so no item or switch carries over from an earlier row.
    for (const auto& row : cases) {
        FakeKeychain fake;
        if (row.modern) {
            fake.modern.put(service, account, *row.modern);
        }
        if (row.legacy) {
            fake.legacy.put(service, account, *row.legacy);
        }
        // The switches are set after the items are put, so an unreachable or absent store still
        // has its contents in place behind the switch.
        fake.modern.unavailable = row.modernState == Unavailable;
        fake.modern.absent = row.modernState == Absent;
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
        // An unusable item is never deleted by reading.
        EXPECT_EQ(fake.modern.item(service, account), row.modernAfter) << row.name;
        EXPECT_EQ(fake.legacy.item(service, account), row.legacyAfter) << row.name;
    }
}

// One save row: the items before, how each store behaves, which store the save should report, and
// the items left afterwards.
struct SaveCase {
    const char* name;
    std::optional<QByteArray> modernBefore;
    std::optional<QByteArray> legacyBefore;
    bool modernRefuses;
    Modern modernState;
    bool legacyRefuses;
    std::optional<MonitorKeychain::Holder> savedIn;
    std::optional<QByteArray> modernAfter;
    std::optional<QByteArray> legacyAfter;
};

TEST(MonitorKeychain, SaveLeavesOneCurrentItemThatNoOlderCopyShadows) {
    using enum Modern;
    using Holder = MonitorKeychain::Holder;
    const auto none = std::optional<QByteArray>();
    // The rows expect the following. A save to the preferred store deletes any fallback copy. When
    // the preferred store refuses, the token goes to the fallback and the preferred copy is
    // deleted. When it is unreachable, its older copy stays. When both refuse, the save fails and
    // neither store keeps an item.
    const std::vector<SaveCase> cases{
        {"fresh", none, none, false, Reachable, false, Holder::modern, "new", none},
        {"over a legacy item", none, "old", false, Reachable, false, Holder::modern, "new", none},
        {"over items in both", "old", "older", false, Reachable, false, Holder::modern, "new", none},
        {"preferred refuses", "old", "older", true, Reachable, false, Holder::legacy, none, "new"},
        {"preferred unreachable", none, "old", false, Unavailable, false, Holder::legacy, none, "new"},
        // The older preferred copy cannot be deleted now; the fallback copy is read before it.
        {"preferred unreachable, older copy there", "old", none, false, Unavailable, false, Holder::legacy,
         "old", "new"},
        {"preferred absent", none, "old", false, Absent, false, Holder::legacy, none, "new"},
        {"both refuse", "old", "older", true, Reachable, true, std::nullopt, none, none},
        {"both refuse, nothing before", none, none, true, Reachable, true, std::nullopt, none, none},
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
        fake.modern.unavailable = row.modernState == Unavailable;
        fake.modern.absent = row.modernState == Absent;
        fake.legacy.refuseAdd = row.legacyRefuses;
        const auto saved = fake.keychain.save("new", service, account);
        // The save's result converted to an optional, so a failed save compares as nullopt against
        // the expected holder.
        EXPECT_EQ(saved ? std::optional(*saved) : std::nullopt, row.savedIn) << row.name;
        EXPECT_EQ(fake.modern.item(service, account), row.modernAfter) << row.name;
        EXPECT_EQ(fake.legacy.item(service, account), row.legacyAfter) << row.name;
        // Only after a successful save: with every switch off, a load must return "new" and leave
        // it only in the preferred store.
        if (saved) {
            // Once the preferred store answers again, the new token is read and moves there.
            fake.modern.unavailable = false;
            fake.modern.absent = false;
            fake.modern.refuseAdd = false;
            const auto loaded = MonitorTokenStore(fake.keychain).load();
            ASSERT_TRUE(loaded.has_value()) << row.name;
            EXPECT_EQ(*loaded, u"new"_s) << row.name;
            EXPECT_EQ(fake.modern.item(service, account), QByteArray("new")) << row.name;
            EXPECT_EQ(fake.legacy.item(service, account), std::nullopt) << row.name;
        }
    }
}

// Removal fails while the preferred store is unreachable and may still hold "old". An absent store
// counts as holding nothing, so removal succeeds then. Once the store is reachable, removal
// deletes the item.
TEST(MonitorKeychain, RemoveFailsWhileAStoreThatMayHoldTheItemIsUnreachable) {
    FakeKeychain fake;
    fake.modern.put(service, account, "old");
    fake.modern.unavailable = true;
    ASSERT_FALSE(fake.keychain.remove(service, account).has_value());
    fake.modern.unavailable = false;
    fake.modern.absent = true;
    EXPECT_TRUE(fake.keychain.remove(service, account).has_value()) << "an absent store holds nothing";
    fake.modern.absent = false;
    EXPECT_TRUE(fake.keychain.remove(service, account).has_value());
    EXPECT_EQ(fake.modern.itemCount(), 0u);
}

TEST(MonitorKeychain, QueryNamesTheItemAndTheStore) {
    // The third argument false asks for the fallback store, which the result's modern field
    // reports.
    const auto item = MonitorKeychain::query(service, account, false);
    EXPECT_EQ(item.service, u"quorvale.monitor"_s);
    EXPECT_EQ(item.account, u"monitorToken"_s);
    EXPECT_FALSE(item.modern);
}

} // namespace
} // namespace qv
