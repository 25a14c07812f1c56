/*
 * Pure helpers for ICMP echo. A request is built from a zeroed header with the type, the
 * big-endian identifier and sequence, and a fixed 56-byte text payload. A reply is checked by
 * locating the ICMP header and then verifying the checksum (IPv4 only), type, code, identifier and
 * finally the sequence against an Expectation. Checksums stay in memory order, so computing and
 * comparing them needs no byte swap.
 */
#include "Core/Diagnostics/Probe/IcmpPacket.h"

#include <QtEndian>

#include <cstdio>
#include <cstring>

namespace qv {

quint16 IcmpPacket::checksum(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    quint32 sum = 0;
    std::size_t index = 0;
    for (; index + 1 < length; index += 2) {
        quint16 word = 0;
        std::memcpy(&word, bytes + index, 2);
        sum += word;
    }
    if (index < length) {
        // An odd last byte counts as the low-order byte of a little-endian word.
        sum += bytes[index];
    }
    // Folds the carries twice: 0x2FFFE becomes 0x2 + 0xFFFE = 0x10000, then 0x10001, and its
    // complement gives 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return quint16(~sum & 0xFFFF);
}

QByteArray IcmpPacket::payload(quint16 sequenceNumber) {
    char text[kPayloadSize + 8];
    // The width of 28 plus the 28-character text makes exactly 56 bytes, and the buffer leaves
    // spare room for the terminating null. Sequence 105 gives 105 % 100 = 5, so the number 94 is
    // right-aligned in the first 28 bytes.
    const int written =
        std::snprintf(text, sizeof text, "%28d bottles of beer on the wall", 99 - int(sequenceNumber % 100));
    if (written != kPayloadSize) {
        qFatal("IcmpPacket::payload: the payload must be %d bytes, not %d", kPayloadSize, written);
    }
    return QByteArray(text, kPayloadSize);
}

QByteArray IcmpPacket::echoRequest(bool ipv6, quint16 identifier, quint16 sequenceNumber) {
    QByteArray packet(kHeaderSize, '\0');
    packet[0] = char(ipv6 ? kEchoRequestV6 : kEchoRequestV4);
    packet[1] = 0;
    qToBigEndian(identifier, packet.data() + 4);
    qToBigEndian(sequenceNumber, packet.data() + 6);
    packet += payload(sequenceNumber);
    // The checksum is computed after the payload is appended and while its field is still zero, as
    // the checksum rule needs. IPv6 requests keep zero in that field.
    if (!ipv6) {
        const quint16 sum = checksum(packet.constData(), std::size_t(packet.size()));
        std::memcpy(packet.data() + 2, &sum, 2);
    }
    return packet;
}

quint16 IcmpPacket::readBigEndian16(const QByteArray& bytes, int offset) {
    return qFromBigEndian<quint16>(bytes.constData() + offset);
}

std::optional<int> IcmpPacket::icmpHeaderOffsetInIPv4Packet(const QByteArray& packet) {
    if (packet.size() < 20 + kHeaderSize) {
        return std::nullopt;
    }
    const auto versionAndLength = quint8(packet[0]);
    if ((versionAndLength >> 4) != 4 || quint8(packet[9]) != 1) {
        return std::nullopt;
    }
    // The low nibble of the first byte counts 32-bit words: 0x45 gives an offset of 20, and IP
    // options push the ICMP header further in.
    const int offset = (versionAndLength & 0x0F) * 4;
    if (packet.size() < offset + kHeaderSize) {
        return std::nullopt;
    }
    return offset;
}

bool IcmpPacket::validateSequenceNumber(quint16 sequenceNumber, const Expectation& expected) {
    // Wrapped example: with next 10 and reply 65530, quint16(10 - 65530) = 16, which is inside the
    // window of 120. Unwrapped, only numbers below the next one are accepted.
    if (expected.nextSequenceNumberHasWrapped) {
        return quint16(expected.nextSequenceNumber - sequenceNumber) < kWrappedAcceptWindow;
    }
    return sequenceNumber < expected.nextSequenceNumber;
}

std::optional<quint16> IcmpPacket::validatePing4ResponsePacket(QByteArray& packet,
                                                               const Expectation& expected,
                                                               bool ipHeaderIncluded) {
    int offset = 0;
    if (ipHeaderIncluded) {
        const auto found = icmpHeaderOffsetInIPv4Packet(packet);
        if (!found) {
            return std::nullopt;
        }
        offset = *found;
    } else if (packet.size() < kHeaderSize) {
        return std::nullopt;
    }

    // The checksum over the ICMP message with its checksum field zeroed must match the field.
    QByteArray message = packet.mid(offset);
    // The field is copied in memory order to match what checksum returns. Working on the copy from
    // mid leaves packet untouched until the final remove.
    quint16 received = 0;
    std::memcpy(&received, message.constData() + 2, 2);
    message[2] = 0;
    message[3] = 0;
    if (checksum(message.constData(), std::size_t(message.size())) != received) {
        return std::nullopt;
    }
    if (quint8(message[0]) != kEchoReplyV4 || quint8(message[1]) != 0) {
        return std::nullopt;
    }
    if (readBigEndian16(message, 4) != expected.identifier) {
        return std::nullopt;
    }
    const quint16 sequenceNumber = readBigEndian16(message, 6);
    if (!validateSequenceNumber(sequenceNumber, expected)) {
        return std::nullopt;
    }
    packet.remove(0, offset);
    return sequenceNumber;
}

std::optional<quint16> IcmpPacket::validatePing6ResponsePacket(const QByteArray& packet,
                                                               const Expectation& expected) {
    if (packet.size() < kHeaderSize) {
        return std::nullopt;
    }
    if (quint8(packet[0]) != kEchoReplyV6 || quint8(packet[1]) != 0) {
        return std::nullopt;
    }
    if (readBigEndian16(packet, 4) != expected.identifier) {
        return std::nullopt;
    }
    const quint16 sequenceNumber = readBigEndian16(packet, 6);
    if (!validateSequenceNumber(sequenceNumber, expected)) {
        return std::nullopt;
    }
    return sequenceNumber;
}

} // namespace qv
