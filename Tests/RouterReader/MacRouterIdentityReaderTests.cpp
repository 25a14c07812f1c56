/*
 * Runs the router identity reader against fake sources: LAN facts, a neighbour-table lookup and a
 * ping, each logging its calls in one shared record. The tests show that the reader trims the
 * gateway text and builds the subnet from the network address and prefix length. It looks the
 * gateway up once, and pings once and looks again only when that first lookup gives nothing.
 * Without facts or a usable gateway it calls neither the lookup nor the ping.
 */
#include "Core/Diagnostics/Probe/MonitorPing.h"
#include "MacMonitor/Sources/Services/MacRouterIdentityReader.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace qv {
namespace {

// Sources whose table answers from a list, one answer per look-up, and which record every call.
struct FakeSources {
    struct Record {
        std::optional<LANNetworkInfo> facts;
        std::vector<std::optional<QString>> answers;
        QStringList lookups;
        QStringList pings;
    };
    // Shared so that the lambdas handed out by sources() keep writing to the record the test
    // inspects after the reader has finished.
    std::shared_ptr<Record> record = std::make_shared<Record>();

    static QCoro::Task<std::optional<LANNetworkInfo>> facts(std::shared_ptr<Record> record) {
        co_return record->facts;
    }
    static QCoro::Task<SimplePingTestResult> ping(std::shared_ptr<Record> record, QString host, qint64 count,
                                                  double interval, quint32 index) {
        record->pings.append(QStringLiteral("%1 %2 %3 %4").arg(host).arg(count).arg(interval).arg(index));
        co_return MonitorPing::empty();
    }

    MacRouterIdentityReader::Sources sources() const {
        return {
            .lanFacts = [record = record] { return facts(record); },
            .hardwareAddress =
                [record = record](const QString& ipv4) {
                    record->lookups.append(ipv4);
                    // The n-th lookup gets answers[n-1]. Lookups past the end of the list get
                    // nothing, so an empty list means the table never knows the gateway.
                    const auto index = static_cast<std::size_t>(record->lookups.size() - 1);
                    return index < record->answers.size() ? record->answers[index] : std::nullopt;
                },
            .ping =
                [record = record](QString host, qint64 count, double interval, quint32 index) {
                    return ping(record, std::move(host), count, interval, index);
                },
        };
    }
};

LANNetworkInfo factsWithGateway(std::optional<QString> gateway) {
    LANNetworkInfo facts;
    facts.interfaceName = QStringLiteral("wlan0");
    facts.localIPAddress = QStringLiteral("192.168.1.23");
    facts.subnetMask = QStringLiteral("255.255.255.0");
    facts.prefixLength = 24;
    facts.networkAddress = QStringLiteral("192.168.1.0");
    facts.gatewayIPAddress = std::move(gateway);
    return facts;
}

const QString mac = QStringLiteral("a0:b1:c2:d3:e4:f5");

TEST(MacRouterIdentityReader, TrimsTheGatewayAndSkipsThePingWhenTheTableKnowsIt) {
    FakeSources fake;
    fake.record->facts = factsWithGateway(QStringLiteral(" 192.168.1.1\n"));
    fake.record->answers = {mac};
    const auto identity = test::runCoroutine(MacRouterIdentityReader::current(fake.sources()));
    ASSERT_TRUE(identity && *identity);
    EXPECT_EQ(**identity,
              (RouterIdentity{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.1.0/24"), mac}));
    EXPECT_EQ(fake.record->lookups, QStringList{QStringLiteral("192.168.1.1")});
    EXPECT_TRUE(fake.record->pings.isEmpty());
}

TEST(MacRouterIdentityReader, PingsOnceToFillTheTableAndLooksAgain) {
    for (const bool answers : {true, false}) {
        FakeSources fake;
        fake.record->facts = factsWithGateway(QStringLiteral("192.168.1.1"));
        // The first lookup always misses, and the second answers or not depending on the loop
        // value. The identity is returned either way, without a hardware address when both lookups
        // miss.
        fake.record->answers = {std::nullopt, answers ? std::optional<QString>(mac) : std::nullopt};
        const auto identity = test::runCoroutine(MacRouterIdentityReader::current(fake.sources()));
        ASSERT_TRUE(identity && *identity);
        EXPECT_EQ((*identity)->gateway, QStringLiteral("192.168.1.1"));
        EXPECT_EQ((*identity)->subnet, QStringLiteral("192.168.1.0/24"));
        EXPECT_EQ((*identity)->hardwareAddress, answers ? std::optional<QString>(mac) : std::nullopt);
        // The record reads host, count, interval and index: one ping to the gateway at a 0.2
        // interval with index 0.
        EXPECT_EQ(fake.record->pings, QStringList{QStringLiteral("192.168.1.1 1 0.2 0")});
        EXPECT_EQ(fake.record->lookups.size(), 2);
    }
}

TEST(MacRouterIdentityReader, NothingWithoutFactsOrGateway) {
    // Three inputs that give nothing: no facts, facts without a gateway, and a gateway of only
    // blanks, which trimming leaves empty.
    for (const auto& facts : {std::optional<LANNetworkInfo>(), std::optional(factsWithGateway(std::nullopt)),
                              std::optional(factsWithGateway(QStringLiteral(" \n\t")))}) {
        FakeSources fake;
        fake.record->facts = facts;
        const auto identity = test::runCoroutine(MacRouterIdentityReader::current(fake.sources()));
        ASSERT_TRUE(identity);
        EXPECT_EQ(*identity, std::nullopt);
        EXPECT_TRUE(fake.record->lookups.isEmpty());
        EXPECT_TRUE(fake.record->pings.isEmpty());
    }
}

} // namespace
} // namespace qv
