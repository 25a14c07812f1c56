#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

// Building and checking ICMP echo packets: pure functions, no sockets.
class IcmpPacket {
public:
    static constexpr quint8 kEchoRequestV4 = 8;
    static constexpr quint8 kEchoReplyV4 = 0;
    static constexpr quint8 kEchoRequestV6 = 128;
    static constexpr quint8 kEchoReplyV6 = 129;
    static constexpr int kHeaderSize = 8;
    static constexpr int kPayloadSize = 56;
    // Replies this far behind the next sequence number still count once the numbers have wrapped.
    static constexpr int kWrappedAcceptWindow = 120;

    // Where a reply is checked against: this pinger's identifier and sequence state.
    struct Expectation {
        quint16 identifier = 0;
        quint16 nextSequenceNumber = 0;
        bool nextSequenceNumberHasWrapped = false;
    };

    // The Internet checksum (RFC 1071) of `length` bytes, as the 16-bit value to store in memory
    // order (on any byte order the stored bytes are the network-order checksum).
    static quint16 checksum(const void* data, std::size_t length);

    // "%28zd bottles of beer on the wall" for 99 - (sequence mod 100): always 56 ASCII bytes.
    static QByteArray payload(quint16 sequenceNumber);

    // An echo request: type 8 with its checksum for IPv4, type 128 with checksum 0 for IPv6.
    static QByteArray echoRequest(bool ipv6, quint16 identifier, quint16 sequenceNumber);

    // The offset of the ICMP header in an IPv4 datagram that starts with its IP header; nothing when
    // the datagram is too short or not ICMP over IPv4.
    static std::optional<int> icmpHeaderOffsetInIPv4Packet(const QByteArray& packet);

    // Whether `sequenceNumber` may answer one of our requests.
    static bool validateSequenceNumber(quint16 sequenceNumber, const Expectation& expected);

    // Checks an IPv4 datagram for an echo reply to us: header found, checksum, type 0 code 0,
    // identifier, sequence. `ipHeaderIncluded` says whether the socket delivers the IP header
    // (raw sockets) or starts at the ICMP header (ping sockets). On success the IP header is
    // removed from `packet` and the sequence number returned; otherwise `packet` is unchanged.
    static std::optional<quint16> validatePing4ResponsePacket(QByteArray& packet, const Expectation& expected,
                                                              bool ipHeaderIncluded);

    // Checks an ICMPv6 datagram (always starting at the ICMPv6 header) for an echo reply to us:
    // type 129 code 0, identifier, sequence. The kernel has checked the checksum.
    static std::optional<quint16> validatePing6ResponsePacket(const QByteArray& packet,
                                                              const Expectation& expected);

    static quint16 readBigEndian16(const QByteArray& bytes, int offset);
};

} // namespace qv
