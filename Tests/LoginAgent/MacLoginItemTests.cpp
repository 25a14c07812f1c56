/*
 * Tests the login item that moves between an agent service and a legacy one. Both fakes, and the
 * callback that opens a plain copy, append entries such as "agent.register" to one shared journal,
 * so the order of calls across all of them can be compared against one list. Each case builds a
 * fresh Fixture and may set a fake's failure text so that its calls fail. It then calls setOn or
 * migrateIfNeeded and checks the result, the journal and the identity recorded in the in-memory
 * defaults under copyKey.
 */
#include "MacMonitor/Sources/Services/MacLoginItem.h"
#include "Tests/Support/FakeAppService.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Status = MacAppService::Status;

// The identity thisCopy reports by default, and the value every stored record is compared against.
const QString identity = QStringLiteral("2049:1234:/opt/Quorvale Internet Monitor.app");

// A login item over fake services whose calls, and the opening of a plain copy, go into one journal.
struct Fixture {
    // Shared so that both fakes and the openPlainCopy callback write into one ordered list.
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    InMemoryUserDefaults defaults;
    // Non-owning pointers kept after the services are moved into the item, so cases can set a
    // failure or read a status; they stay valid while item lives.
    test::FakeAppService* agent = nullptr;
    test::FakeAppService* legacy = nullptr;
    std::unique_ptr<MacLoginItem> item;
    // Read by the isAgentInstance callback on each call, so a case may change it after
    // construction, as the turning-off table does.
    bool loginCopy = false;

    // Passing std::nullopt for thisCopy makes the item see no identity, which the anonymous case
    // uses.
    Fixture(Status agentStatus, Status legacyStatus, std::optional<QString> thisCopy = identity) {
        auto agentService =
            std::make_unique<test::FakeAppService>(QStringLiteral("agent"), journal, agentStatus);
        auto legacyService =
            std::make_unique<test::FakeAppService>(QStringLiteral("legacy"), journal, legacyStatus);
        agent = agentService.get();
        legacy = legacyService.get();
        MacLoginItem::Options options;
        options.thisCopy = [thisCopy] { return thisCopy; };
        // These callbacks capture this, so they read and write the fixture's live fields rather
        // than copies.
        options.isAgentInstance = [this] { return loginCopy; };
        options.openPlainCopy = [this] { journal->append(QStringLiteral("openPlainCopy")); };
        item = std::make_unique<MacLoginItem>(std::move(agentService), std::move(legacyService), defaults,
                                              std::move(options));
    }

    // Returns nullopt both when nothing was recorded and when a record was removed.
    std::optional<QString> stored() const { return defaults.text(MacLoginItem::copyKey()); }
};

TEST(MacLoginItem, TurningOnRegistersRecordsThisCopyAndDropsTheOldItem) {
    Fixture on(Status::notRegistered, Status::enabled);
    ASSERT_TRUE(on.item->setOn(true));
    // On success the agent registers before the legacy item is dropped, and the identity is
    // recorded.
    EXPECT_EQ(*on.journal,
              (QStringList{QStringLiteral("agent.register"), QStringLiteral("legacy.unregister")}));
    EXPECT_EQ(on.stored(), identity);

    // A failing old item changes nothing for the caller.
    Fixture stubborn(Status::notRegistered, Status::enabled);
    // Only the legacy unregister fails here; setOn still succeeds and records the copy.
    stubborn.legacy->failure = QStringLiteral("read-only");
    EXPECT_TRUE(stubborn.item->setOn(true));
    EXPECT_EQ(stubborn.stored(), identity);

    // Without an identity nothing is recorded.
    Fixture anonymous(Status::notRegistered, Status::notRegistered, std::nullopt);
    EXPECT_TRUE(anonymous.item->setOn(true));
    EXPECT_EQ(anonymous.stored(), std::nullopt);
}

TEST(MacLoginItem, ARegisterFailureGoesToTheCallerAndNothingElseHappens) {
    Fixture fixture(Status::notRegistered, Status::enabled);
    fixture.agent->failure = QStringLiteral("no service manager");
    const auto result = fixture.item->setOn(true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), QStringLiteral("no service manager"));
    // The journal holds only the failed register, so the legacy item is not touched and nothing is
    // recorded.
    EXPECT_EQ(*fixture.journal, QStringList{QStringLiteral("agent.register")});
    EXPECT_EQ(fixture.stored(), std::nullopt);
}

TEST(MacLoginItem, TurningOffByAgentStatusAndCopy) {
    struct Row {
        Status agent;
        bool loginCopy;
        QStringList calls;
        bool recordRemoved;
    };
    // Each row gives the agent status, whether the running copy is the agent instance, the
    // expected calls and whether the record is cleared. Enabled and requiresApproval lead to an
    // unregister; notRegistered and notFound lead to no calls and keep the record. For the agent
    // instance, the plain copy is opened before unregistering.
    const std::vector<Row> rows{
        {Status::enabled, false, {QStringLiteral("agent.unregister")}, true},
        {Status::enabled, true, {QStringLiteral("openPlainCopy"), QStringLiteral("agent.unregister")}, true},
        {Status::requiresApproval, false, {QStringLiteral("agent.unregister")}, true},
        {Status::notRegistered, true, {}, false},
        {Status::notFound, false, {}, false},
    };
    for (const auto& row : rows) {
        // The legacy item is not registered here, and the expected lists hold no legacy call; the
        // next case has it enabled.
        Fixture fixture(row.agent, Status::notRegistered);
        fixture.loginCopy = row.loginCopy;
        // A record is seeded so that each row can show whether turning off clears it.
        fixture.defaults.setText(MacLoginItem::copyKey(), identity);
        EXPECT_TRUE(fixture.item->setOn(false));
        EXPECT_EQ(*fixture.journal, row.calls) << static_cast<int>(row.agent) << " " << row.loginCopy;
        EXPECT_EQ(fixture.stored(), row.recordRemoved ? std::nullopt : std::optional(identity));
    }
}

TEST(MacLoginItem, TurningOffDropsTheOldItemAndKeepsTheRecordWhenUnregisterFails) {
    Fixture fixture(Status::enabled, Status::enabled);
    fixture.defaults.setText(MacLoginItem::copyKey(), identity);
    fixture.agent->failure = QStringLiteral("access denied");
    const auto result = fixture.item->setOn(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), QStringLiteral("access denied"));
    // With the legacy item enabled, its unregister runs first; the failed agent unregister is
    // still reported and the record stays.
    EXPECT_EQ(*fixture.journal,
              (QStringList{QStringLiteral("legacy.unregister"), QStringLiteral("agent.unregister")}));
    EXPECT_EQ(fixture.stored(), identity);
}

TEST(MacLoginItem, MigratesTheOldItemOnlyWhenItAloneIsOn) {
    Fixture moves(Status::notRegistered, Status::enabled);
    EXPECT_TRUE(moves.item->migrateIfNeeded());
    // Migration follows the same order as turning on: register the agent, then drop the legacy
    // item.
    EXPECT_EQ(*moves.journal,
              (QStringList{QStringLiteral("agent.register"), QStringLiteral("legacy.unregister")}));
    EXPECT_EQ(moves.stored(), identity);

    Fixture bothOn(Status::enabled, Status::enabled);
    // Both items on means there is nothing to move, so the call returns false with no calls made.
    EXPECT_FALSE(bothOn.item->migrateIfNeeded());
    EXPECT_TRUE(bothOn.journal->isEmpty());

    Fixture oldOff(Status::notRegistered, Status::notRegistered);
    EXPECT_FALSE(oldOff.item->migrateIfNeeded());
    EXPECT_TRUE(oldOff.journal->isEmpty());

    Fixture refused(Status::notFound, Status::enabled);
    refused.agent->failure = QStringLiteral("no service manager");
    EXPECT_FALSE(refused.item->migrateIfNeeded());
    EXPECT_EQ(*refused.journal, QStringList{QStringLiteral("agent.register")});
    // A refused register leaves the legacy item enabled, so the copy still has a login item.
    EXPECT_EQ(refused.legacy->status(), Status::enabled);
    EXPECT_EQ(refused.stored(), std::nullopt);
}

} // namespace
} // namespace qv
