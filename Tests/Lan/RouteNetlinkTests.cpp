/*
 * Tests RouteNetlink's two parsers and its kernel exchange. walk() hands each whole netlink
 * message to a visitor and reports how it ended: done, bytes used up, a kernel error with its
 * errno, a broken length, or the visitor stopping; walkAttributes() does the same for rtattr lists
 * and returns whether all bytes were consumed. The last test fills a fresh network namespace with
 * thousands of routes and neighbours so the dumps span many datagrams, then checks LinkFacts and a
 * refused RTM_GETLINK inside it.
 */
#include "Core/Utilities/LANRouteGateway.h"
#include "Core/Utilities/LinkFacts.h"
#include "Platform/Linux/RouteNetlink.h"
#include "Platform/NeighbourTable.h"
#include "Tests/Lan/RouteDumpBuilder.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/QtPrinters.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if_arp.h>

namespace qv {
namespace {

using test::RouteDumpBuilder;
using End = RouteNetlink::Walk::End;

// The kernel reports failures as a negative errno in nlmsgerr; the walk is expected to report it
// positive.
QByteArray errorBody(int error) {
    nlmsgerr failure{};
    failure.error = error;
    return QByteArray(reinterpret_cast<const char*>(&failure), sizeof(failure));
}

// `bytes` with the length field at `at` (a message's 32 bits or an attribute's 16) set to `length`.
template <typename Length>
QByteArray withLength(QByteArray bytes, qsizetype at, Length length) {
    // Copies the value's bytes in host order over the field, the order the parsers read lengths
    // in.
    std::memcpy(bytes.data() + at, &length, sizeof(length));
    return bytes;
}

TEST(RouteNetlink, WalkVisitsWholeMessagesUntilDoneErrorOrABrokenLength) {
    // A 29-byte route message padded to 32, then a 20-byte no-op: 52 bytes with no done message.
    const QByteArray two = RouteDumpBuilder()
                               .message(RTM_NEWROUTE, QByteArray(13, 'r'))
                               .message(NLMSG_NOOP, QByteArray(4, 'n'))
                               .bytes();
    // The first message's span, padding included: 16 + 13 bytes, aligned to 32.
    constexpr qsizetype first = 32;
    // Each case gives the bytes, when the visitor stops, and the ending, errno and message types
    // expected.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::size_t stopAfter; // the visitor asks to stop after this many messages
        End end;
        int error;
        std::vector<std::uint16_t> visited;
    };
    // A stopAfter of 9 exceeds every message count, so only the last case stops by the visitor.
    // The done message is not visited and bytes after it are ignored; 15 trailing bytes, short of
    // a header, end as exhausted, not malformed; an error body shorter than an errno, or an errno
    // of 0, fails with EIO; a length of 0, of 8, or past the end is malformed after the messages
    // before it.
    const std::vector<Case> cases{
        {"done closes the dump",
         RouteDumpBuilder().raw(two).done().raw(two).bytes(),
         9,
         End::done,
         0,
         {RTM_NEWROUTE, NLMSG_NOOP}},
        {"a datagram without done is used up", two, 9, End::exhausted, 0, {RTM_NEWROUTE, NLMSG_NOOP}},
        {"bytes short of a header are left",
         two + QByteArray(15, '\0'),
         9,
         End::exhausted,
         0,
         {RTM_NEWROUTE, NLMSG_NOOP}},
        {"the kernel's errno",
         RouteDumpBuilder().raw(two).message(NLMSG_ERROR, errorBody(-ENODEV)).bytes(),
         9,
         End::failed,
         ENODEV,
         {RTM_NEWROUTE, NLMSG_NOOP}},
        {"an error without its errno",
         RouteDumpBuilder().message(NLMSG_ERROR, QByteArray(2, '\0')).bytes(),
         9,
         End::failed,
         EIO,
         {}},
        {"an error of zero where an answer was due",
         RouteDumpBuilder().message(NLMSG_ERROR, errorBody(0)).bytes(),
         9,
         End::failed,
         EIO,
         {}},
        {"a length past the end",
         withLength(two, first, std::uint32_t{0xffff}),
         9,
         End::malformed,
         0,
         {RTM_NEWROUTE}},
        {"a length below a header",
         withLength(two, first, std::uint32_t{8}),
         9,
         End::malformed,
         0,
         {RTM_NEWROUTE}},
        {"a zero length", withLength(two, 0, std::uint32_t{0}), 9, End::malformed, 0, {}},
        {"the visitor stops", two, 1, End::stopped, 0, {RTM_NEWROUTE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> visited;
        QByteArray spans;
        // The visitor's return says whether to go on; it turns false once stopAfter messages are
        // seen.
        const auto walked = RouteNetlink::walk(c.bytes, [&](const RouteNetlink::Message& message) {
            visited.push_back(message.type);
            spans += message.span;
            // The payload is the part of the span after the header, within the message's length.
            EXPECT_EQ(message.payload.data(), message.span.data() + NLMSG_HDRLEN);
            EXPECT_LE(message.payload.size() + qsizetype(NLMSG_HDRLEN), message.span.size());
            return visited.size() < c.stopAfter;
        });
        EXPECT_EQ(walked.end, c.end);
        EXPECT_EQ(walked.error, c.error);
        EXPECT_EQ(visited, c.visited);
        // The spans of the visited messages are the dump's bytes before the end, as they stood.
        EXPECT_EQ(spans, c.bytes.first(spans.size()));
    }
    // Takes the first message's payload and stops the walk there.
    const auto payloadOf = [](const QByteArray& bytes) {
        QByteArray payload;
        RouteNetlink::walk(bytes, [&](const RouteNetlink::Message& message) {
            payload = message.payload.toByteArray();
            return false;
        });
        return payload;
    };
    // The payload is the 13 bytes within the message length, not the 16 its padding spans.
    EXPECT_EQ(payloadOf(two), QByteArray(13, 'r'));
    // The last message's span ends with the bytes, even where its padding is missing.
    EXPECT_EQ(payloadOf(two.first(first - 3)), QByteArray(13, 'r'));
}

TEST(RouteNetlink, AttributesEndAtTheFirstThatDoesNotFit) {
    // "eth0" makes an 8-byte attribute; the 2-byte MTU payload takes 6 bytes, padded to 8.
    const QByteArray two =
        RouteNetlink::attribute(IFLA_IFNAME, "eth0") + RouteNetlink::attribute(IFLA_MTU, "\1\2");
    ASSERT_EQ(two.size(), 8 + 8);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool whole;
        QList<QByteArray> payloads;
    };
    // A partial header, a second length of 64 past the end, or a first length of 2 below the
    // 4-byte header each return false, keeping only the payloads read before.
    const std::vector<Case> cases{
        {"two attributes", two, true, {"eth0", "\1\2"}},
        {"nothing", {}, true, {}},
        {"bytes short of a header", two + QByteArray(3, '\0'), false, {"eth0", "\1\2"}},
        {"a length past the end", withLength(two, 8, std::uint16_t{64}), false, {"eth0"}},
        {"a length below a header", withLength(two, 0, std::uint16_t{2}), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> payloads;
        // The visitor always goes on, so every stop comes from the bytes.
        const bool whole = RouteNetlink::walkAttributes(c.bytes, [&](std::uint16_t, QByteArrayView payload) {
            payloads.append(payload.toByteArray());
            return true;
        });
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(payloads, c.payloads);
    }
}

// A table larger than one datagram comes back whole, and the kernel's refusal as its errno.
TEST(RouteNetlink, ReadsTablesOfManyDatagramsAndTheKernelsRefusal) {
    // Needs the right to create network namespaces; skipped otherwise.
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto made = test::NetworkNamespace::create(QStringLiteral("rtnl"));
    ASSERT_TRUE(made) << made.error().toStdString();
    auto& space = **made;
    constexpr int routes = 3000;
    constexpr int neighbours = 1500;
    QTemporaryFile batch;
    ASSERT_TRUE(batch.open());
    batch.write("link add qvr0 type veth peer name qvr1\nlink set qvr0 up\nlink set qvr1 up\n"
                "address add 10.96.0.1/16 dev qvr0\nroute add default via 10.96.0.254 dev qvr0\n");
    for (int i = 0; i < routes; ++i) {
        batch.write(
            QStringLiteral("route add 10.%1.%2.0/24 dev qvr1\n").arg(100 + i / 256).arg(i % 256).toLatin1());
    }
    // 1500 permanent neighbours inside qvr0's /16, hosts 1 to 250 per third octet, each with its
    // own link-layer address built from the index.
    for (int i = 0; i < neighbours; ++i) {
        batch.write(QStringLiteral("neigh add 10.96.%1.%2 lladdr 02:00:00:00:%3:%4 dev qvr0 nud permanent\n")
                        .arg(1 + i / 250)
                        .arg(1 + i % 250)
                        .arg(i / 256, 2, 16, QLatin1Char('0'))
                        .arg(i % 256, 2, 16, QLatin1Char('0'))
                        .toLatin1());
    }
    batch.close();
    // One ip -batch call adds everything inside the namespace.
    const auto added = space.ip({QStringLiteral("-batch"), batch.fileName()});
    ASSERT_TRUE(added.ok()) << added.output.toStdString();

    // Counts messages of one type and expects each dump's bytes to hold no done message, since
    // only End::exhausted passes.
    const auto countOf = [](QByteArrayView dump, std::uint16_t type) {
        int count = 0;
        const auto walked = RouteNetlink::walk(dump, [&](const RouteNetlink::Message& message) {
            count += message.type == type ? 1 : 0;
            return true;
        });
        EXPECT_EQ(walked.end, End::exhausted);
        return count;
    };
    // The lambda runs inside the namespace; its true return shows it ran.
    const auto found = space.runInside([&] {
        const auto routeDump = LANRouteGateway::readRouteDump(AF_INET);
        EXPECT_TRUE(routeDump);
        if (routeDump) {
            // Well past the 32 KiB the kernel puts in one datagram.
            EXPECT_GT(routeDump->length, std::size_t{4 * 32768});
            EXPECT_EQ(routeDump->length, std::size_t(routeDump->bytes.size()));
            // At least one more than the routes added, counting the default and any routes the
            // kernel adds for the address.
            EXPECT_GE(countOf(routeDump->bytes, RTM_NEWROUTE), routes + 1);
            const auto defaults =
                LANRouteGateway::defaultRoutes(routeDump->bytes, LANRouteGateway::interfaceNameForIndex);
            EXPECT_EQ(defaults.size(), 1u);
        }
        const auto neighbourDump = NeighbourTable::dumpIPv4();
        EXPECT_TRUE(neighbourDump);
        if (neighbourDump) {
            EXPECT_GT(neighbourDump->size(), 2 * 32768);
            EXPECT_EQ(countOf(*neighbourDump, RTM_NEWNEIGH), neighbours);
        }

        // qvr0 reads back as an Ethernet veth, which LinkFacts reports as local reach.
        const auto veth = LinkFacts::read(QStringLiteral("qvr0"));
        EXPECT_TRUE(veth);
        if (veth) {
            EXPECT_EQ(veth->hardwareType, ARPHRD_ETHER);
            EXPECT_EQ(veth->kind, QStringLiteral("veth"));
            EXPECT_EQ(veth->reach(), LinkReach::local);
        }
        // A link that does not exist gives no facts.
        EXPECT_FALSE(LinkFacts::read(QStringLiteral("qvr9")).has_value());
        ifinfomsg unknown{};
        // An index no link in the fresh namespace has, so the kernel answers the request with an
        // error.
        unknown.ifi_index = 0x7ffffff0;
        const auto refused = RouteNetlink::exchange(RTM_GETLINK, 0, RouteNetlink::bytesOf(unknown), {},
                                                    [](const auto&) { return true; });
        EXPECT_FALSE(refused);
        if (!refused) {
            // The refusal surfaces at the answer stage, carrying the kernel's errno as a positive
            // value.
            EXPECT_EQ(refused.error().stage, RouteNetlink::Failure::Stage::answer);
            EXPECT_EQ(refused.error().error, ENODEV);
        }
        return true;
    });
    EXPECT_TRUE(found);
}

} // namespace
} // namespace qv
