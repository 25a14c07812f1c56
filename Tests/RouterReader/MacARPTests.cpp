/*
 * Drives the neighbour-table walk with dumps laid out as the kernel's netlink messages. A
 * parameter table pairs each dump and queried IPv4 text with the hardware address expected, or
 * none. The rows show which entries are passed over and which end the search. A separate test
 * feeds damaged framing and shows that the walk stops instead of reading past the buffer.
 */
#include "MacMonitor/Sources/Services/MacARP.h"
#include "Tests/RouterReader/NeighbourDumpBuilder.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

namespace qv {
namespace {

using test::NeighbourDumpBuilder;
using Entry = NeighbourDumpBuilder::Entry;

const QString gateway = QStringLiteral("192.168.1.1");

// One row holds a readable case name, the raw dump, the address looked up, and the colon-separated
// hardware address expected or nothing.
struct WalkCase {
    const char* name;
    QByteArray dump;
    QString query;
    std::optional<QString> expected;
};

// Lets failure output show the case name instead of the dump's bytes.
void PrintTo(const WalkCase& row, std::ostream* out) {
    *out << row.name;
}

class MacARPWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(MacARPWalk, FindsTheFirstCompleteEntryOfTheAddress) {
    const auto& row = GetParam();
    EXPECT_EQ(MacARP::hardwareAddress(row.query, row.dump), row.expected) << row.name;
}

// found is the builder's default link address written as text, and other is a different six-byte
// address, so matching the wrong entry would show up. Across the rows, an entry is passed over if
// it has no link address, is in a failed state, or has a link address that is not six bytes long;
// a stale entry still counts. An all-zero address ends the search with nothing even when a good
// entry follows. The query must be a full dotted quad without blanks.
std::vector<WalkCase> walkCases() {
    const QString found = QStringLiteral("a0:b1:c2:d3:e4:f5");
    const QByteArray other = QByteArray::fromHex("001122334455");
    return {
        {"found", NeighbourDumpBuilder().add({.address = gateway}).finish(), gateway, found},
        {"found after other hosts",
         NeighbourDumpBuilder()
             .add({.address = QStringLiteral("192.168.1.10"), .link = other})
             .add({.address = gateway})
             .finish(),
         gateway, found},
        {"no prefix match", NeighbourDumpBuilder().add({.address = QStringLiteral("192.168.1.10")}).finish(),
         gateway, std::nullopt},
        {"incomplete entry passed over",
         NeighbourDumpBuilder()
             .add({.address = gateway, .link = std::nullopt, .state = NUD_INCOMPLETE, .interfaceIndex = 3})
             .add({.address = gateway})
             .finish(),
         gateway, found},
        {"failed entry with a stale address passed over",
         NeighbourDumpBuilder()
             .add({.address = gateway, .link = other, .state = NUD_FAILED})
             .add({.address = gateway})
             .finish(),
         gateway, found},
        {"address of another length passed over",
         NeighbourDumpBuilder()
             .add({.address = gateway, .link = QByteArray::fromHex("0011223344556677")})
             .add({.address = gateway})
             .finish(),
         gateway, found},
        {"only incomplete", NeighbourDumpBuilder().add({.address = gateway, .link = std::nullopt}).finish(),
         gateway, std::nullopt},
        {"stale entry still counts",
         NeighbourDumpBuilder().add({.address = gateway, .state = NUD_STALE}).finish(), gateway, found},
        {"all-zero address refused without further search",
         NeighbourDumpBuilder()
             .add({.address = gateway, .link = QByteArray(6, '\0'), .state = NUD_NOARP})
             .add({.address = gateway})
             .finish(),
         gateway, std::nullopt},
        {"broadcast refused",
         NeighbourDumpBuilder().add({.address = gateway, .link = QByteArray(6, '\xff')}).finish(), gateway,
         std::nullopt},
        {"other family skipped",
         NeighbourDumpBuilder().add({.address = gateway, .family = AF_INET6}).finish(), gateway,
         std::nullopt},
        {"other message types skipped",
         NeighbourDumpBuilder()
             .addOther(RTM_NEWROUTE, QByteArray(12, '\0'))
             .add({.address = gateway})
             .finish(),
         gateway, found},
        {"unparsable query", NeighbourDumpBuilder().add({.address = gateway}).finish(),
         QStringLiteral("192.168.1"), std::nullopt},
        {"query with a blank", NeighbourDumpBuilder().add({.address = gateway}).finish(),
         QStringLiteral(" 192.168.1.1"), std::nullopt},
        {"empty dump", QByteArray(), gateway, std::nullopt},
    };
}

// Test names may hold only letters, digits and underscores, so each other character becomes '_'.
// For example, "found after other hosts" runs as found_after_other_hosts.
INSTANTIATE_TEST_SUITE_P(Table, MacARPWalk, testing::ValuesIn(walkCases()),
                         [](const testing::TestParamInfo<WalkCase>& info) {
                             std::string name = info.param.name;
                             for (char& character : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(character))) {
                                     character = '_';
                                 }
                             }
                             return name;
                         });

TEST(MacARP, WalkStopsAtAZeroLengthOrTruncatedMessage) {
    // A header of all zeros declares a length of zero. The walk has to stop there instead of
    // looping, so the good entry placed after it is never reached.
    QByteArray zero(static_cast<qsizetype>(sizeof(nlmsghdr)), '\0');
    const QByteArray behind = NeighbourDumpBuilder().add({.address = gateway}).finish();
    EXPECT_EQ(MacARP::hardwareAddress(gateway, zero + behind), std::nullopt);

    // A message that claims more bytes than the dump holds ends the walk without reading past it.
    QByteArray truncated = NeighbourDumpBuilder().add({.address = gateway}).withoutDone();
    // With no closing message, chopping four bytes leaves the entry's nlmsg_len larger than the
    // bytes that remain.
    truncated.chop(4);
    EXPECT_EQ(MacARP::hardwareAddress(gateway, truncated), std::nullopt);

    // A broken attribute length inside the entry leaves it without a match.
    QByteArray broken = NeighbourDumpBuilder().add({.address = gateway}).withoutDone();
    rtattr attribute{};
    // The first attribute, NDA_DST, starts after the 16-byte netlink header and the 12-byte ndmsg,
    // which needs no padding: offset 28.
    const std::size_t first = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
    std::memcpy(&attribute, broken.constData() + first, sizeof(attribute));
    attribute.rta_len = 0xfff;
    // Writing the header back with a length far past the message's end makes the attribute walk
    // refuse the entry.
    std::memcpy(broken.data() + first, &attribute, sizeof(attribute));
    EXPECT_EQ(MacARP::hardwareAddress(gateway, broken), std::nullopt);
}

} // namespace
} // namespace qv
