/*
 * Exercises the ICMP echo helpers: the ones'-complement checksum, building echo requests for IPv4
 * and IPv6, the window of sequence numbers a reply may carry, and the two reply validators.
 * Requests built by echoRequest also serve as the raw material for replies. The reply helper
 * therefore depends on echoRequest's layout: type at byte 0, code at 1, checksum at 2–3,
 * identifier at 4–5 and sequence at 6–7. The IPv4 validator is given both bare ICMP messages and
 * ones behind a hand-made IPv4 header, because it must accept either and rewrite accepted ones in
 * place.
 */
#include "Core/Diagnostics/Probe/IcmpPacket.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>

using namespace qv;

namespace {

// Turns a list of byte values into a QByteArray, one char per value, so expected bytes read as
// they would in a packet dump.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int value : values) {
        out.append(char(value));
    }
    return out;
}

// An echo reply as a peer sends it (type 0, valid checksum), optionally behind an IPv4 header of
// `headerLength` bytes (20, or more with options).
QByteArray reply(quint16 identifier, quint16 sequence, int headerLength = 0, quint8 type = 0) {
    // Starting from a request keeps identifier, sequence and payload in the request layout; only
    // the type changes, and the checksum is zeroed before summing so the new sum covers the
    // message as sent.
    QByteArray icmp = IcmpPacket::echoRequest(false, identifier, sequence);
    icmp[0] = char(type);
    icmp[2] = 0;
    icmp[3] = 0;
    const quint16 sum = IcmpPacket::checksum(icmp.constData(), std::size_t(icmp.size()));
    // memcpy copies the checksum's in-memory bytes unchanged; the first test shows those bytes are
    // already in network order.
    std::memcpy(icmp.data() + 2, &sum, 2);
    if (headerLength == 0) {
        return icmp;
    }
    QByteArray header(headerLength, '\0');
    // Version 4 goes in the high nibble and the header length in 32-bit words in the low one: 20
    // bytes gives 0x45, 24 gives 0x46, 60 gives 0x4F. The other header bytes, checksum included,
    // stay zero, and the accepting cases show the validator takes such a header.
    header[0] = char(0x40 | (headerLength / 4));
    header[9] = 1; // ICMP
    return header + icmp;
}

} // namespace

TEST(IcmpPacket, ChecksumMatchesTheWorkedExampleAndFoldsAnOddByteLow) {
    // RFC 1071's example: the sum of 0001 f203 f4f5 f6f7 is ddf2, its complement 220d.
    const QByteArray example = bytes({0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7});
    quint16 sum = IcmpPacket::checksum(example.constData(), std::size_t(example.size()));
    // Reading the result's own bytes checks that checksum returns its value laid out in network
    // order, whatever the host's byte order.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&sum), 2), bytes({0x22, 0x0d}));

    // An odd last byte pads with zero on its right in network order.
    const QByteArray odd = bytes({0x00, 0x01, 0xf2});
    // 0x0001 + 0xf200 = 0xf201, whose complement is 0x0dfe.
    sum = IcmpPacket::checksum(odd.constData(), std::size_t(odd.size()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&sum), 2), bytes({0x0d, 0xfe}));

    // A message with its checksum in place sums to zero.
    const QByteArray packet = IcmpPacket::echoRequest(false, 0x1234, 7);
    // echoRequest fills in its checksum, so summing the finished message gives zero, the same test
    // a receiver applies.
    EXPECT_EQ(IcmpPacket::checksum(packet.constData(), std::size_t(packet.size())), 0);
}

TEST(IcmpPacket, EchoRequestCarriesHeaderAndCountdownPayload) {
    struct Case {
        bool ipv6;
        quint16 sequence;
        const char* payload;
    };
    // The payload is the number 99 minus the sequence modulo 100, right-aligned before fixed text:
    // sequence 0 gives 99, 99 gives 0, 100 wraps back to 99, and 65535 gives 99 − 35 = 64.
    const Case cases[] = {
        {false, 0, "                          99 bottles of beer on the wall"},
        {false, 99, "                           0 bottles of beer on the wall"},
        {true, 100, "                          99 bottles of beer on the wall"},
        {true, 65535, "                          64 bottles of beer on the wall"},
    };
    for (const auto& c : cases) {
        const QByteArray packet = IcmpPacket::echoRequest(c.ipv6, 0xBEEF, c.sequence);
        // 8 bytes of ICMP header plus 56 of payload.
        ASSERT_EQ(packet.size(), 64);
        EXPECT_EQ(quint8(packet[0]), c.ipv6 ? 128 : 8);
        EXPECT_EQ(packet[1], 0);
        EXPECT_EQ(packet.mid(4, 2), bytes({0xBE, 0xEF}));
        EXPECT_EQ(IcmpPacket::readBigEndian16(packet, 6), c.sequence);
        EXPECT_EQ(packet.mid(8), QByteArray(c.payload)) << c.sequence;
        if (c.ipv6) {
            // IPv6 requests leave the checksum field zero.
            EXPECT_EQ(packet.mid(2, 2), bytes({0, 0}));
        }
    }
    // The checksum of the first request, summed independently in network order.
    EXPECT_EQ(IcmpPacket::echoRequest(false, 0xBEEF, 0).mid(0, 4), bytes({0x08, 0x00, 0x5a, 0x31}));
}

TEST(IcmpPacket, SequenceTestBeforeAndAfterWrap) {
    struct Case {
        quint16 next;
        bool wrapped;
        quint16 sequence;
        bool valid;
    };
    // Before a wrap, only sequences below next count, so with next 0 nothing is valid. After a
    // wrap, a sequence counts when next minus sequence, modulo 65536, is at most 119. With next 5,
    // 65422 is 119 back and passes, 65421 is 120 back and fails, and 5 itself is 0 back and
    // passes; with next 200, 81 passes and 80 fails.
    const Case cases[] = {
        {5, false, 4, true},     {5, false, 0, true}, {5, false, 5, false},  {5, false, 6, false},
        {0, false, 0, false},    {5, true, 5, true},  {5, true, 4, true},    {5, true, 65422, true},
        {5, true, 65421, false}, {5, true, 6, false}, {200, true, 81, true}, {200, true, 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IcmpPacket::validateSequenceNumber(c.sequence, {0x1234, c.next, c.wrapped}), c.valid)
            << "next " << c.next << (c.wrapped ? " wrapped" : "") << ", sequence " << c.sequence;
    }
}

TEST(IcmpPacket, Ipv4ValidatorTakesRepliesWithOrWithoutTheirIpHeader) {
    const IcmpPacket::Expectation expected{0x1234, 10, false};
    struct Case {
        const char* what;
        QByteArray datagram;
        bool headerIncluded;
        std::optional<quint16> sequence;
    };
    QByteArray badChecksum = reply(0x1234, 3);
    // Flipping one payload bit keeps the length but breaks the checksum.
    badChecksum[10] = char(badChecksum[10] ^ 0x01);
    QByteArray wrongVersion = reply(0x1234, 3, 20);
    // 0x65 is version 6 with a 20-byte length, so only the version check can reject it.
    wrongVersion[0] = char(0x65);
    QByteArray wrongProtocol = reply(0x1234, 3, 20);
    // Protocol 6 is TCP.
    wrongProtocol[9] = 6;
    QByteArray nonZeroCode = reply(0x1234, 3);
    nonZeroCode[1] = 1;
    // Sequences 3 and 9 lie below next 10 and pass; 10 has not been sent. A 27-byte datagram
    // leaves 7 bytes after a 20-byte header, one short of an ICMP header, and the 60-byte header
    // cut to 64 bytes leaves only 4. Reading a raw datagram as header-less puts 0x45 where the
    // type should be.
    const Case cases[] = {
        {"reply from a ping socket", reply(0x1234, 3), false, 3},
        {"reply from a raw socket", reply(0x1234, 3, 20), true, 3},
        {"header with options", reply(0x1234, 9, 24), true, 9},
        {"27 bytes", reply(0x1234, 3, 20).left(27), true, std::nullopt},
        {"header claims more than there is", reply(0x1234, 3, 60).left(64), true, std::nullopt},
        {"7 bytes without header", reply(0x1234, 3).left(7), false, std::nullopt},
        {"version 6", wrongVersion, true, std::nullopt},
        {"protocol TCP", wrongProtocol, true, std::nullopt},
        {"bad checksum", badChecksum, false, std::nullopt},
        {"code 1", nonZeroCode, false, std::nullopt},
        {"our own request looped back", reply(0x1234, 3, 20, 8), true, std::nullopt},
        {"another identifier", reply(0x4321, 3), false, std::nullopt},
        {"sequence not sent yet", reply(0x1234, 10), false, std::nullopt},
        {"raw datagram read as header-less", reply(0x1234, 3, 20), false, std::nullopt},
    };
    for (const auto& c : cases) {
        QByteArray packet = c.datagram;
        // The packet is passed by reference: on success any IP header is stripped, and on failure
        // the bytes must stay as they were, which the branches below check.
        EXPECT_EQ(IcmpPacket::validatePing4ResponsePacket(packet, expected, c.headerIncluded), c.sequence)
            << c.what;
        if (c.sequence) {
            // Handed on from the ICMP header.
            EXPECT_EQ(packet.size(), 64) << c.what;
            EXPECT_EQ(quint8(packet[0]), 0) << c.what;
        } else {
            EXPECT_EQ(packet, c.datagram) << c.what << ": unexpected packets are handed on unchanged";
        }
    }
}

TEST(IcmpPacket, Ipv6ValidatorChecksTypeCodeIdentifierAndSequence) {
    const IcmpPacket::Expectation expected{0x1234, 10, false};
    QByteArray good = IcmpPacket::echoRequest(true, 0x1234, 4);
    // 129 is the IPv6 echo reply type; the checksum field stays zero as echoRequest left it, and
    // the reply still passes.
    good[0] = char(129);
    QByteArray request = IcmpPacket::echoRequest(true, 0x1234, 4);
    QByteArray other = good;
    other[5] = 0x35;
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(good, expected), 4);
    // Eight bytes, the bare ICMP header, are enough; seven are not.
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(good.left(8), expected), 4);
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(good.left(7), expected), std::nullopt);
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(request, expected), std::nullopt);
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(other, expected), std::nullopt);
    // With next 4 and no wrap, sequence 4 has not been sent yet.
    EXPECT_EQ(IcmpPacket::validatePing6ResponsePacket(good, {0x1234, 4, false}), std::nullopt);
}
