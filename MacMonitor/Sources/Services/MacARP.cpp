/*
 * Finds the hardware address that the kernel's neighbour table holds for an IPv4 address. The live
 * form dumps the table through NeighbourTable and hands the bytes to the dump form. The dump form
 * walks the netlink messages and asks linkAddressFor about each RTM_NEWNEIGH. The first usable
 * match is formatted as two-digit hex bytes joined by colons and passed through
 * normalizedHardwareAddress.
 */
#include "MacMonitor/Sources/Services/MacARP.h"

#include "Core/Monitoring/Engine/MonitorHomeNetworkRule.h"
#include "Platform/Linux/RouteNetlink.h"
#include "Platform/NeighbourTable.h"

#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace qv {

namespace {

template <typename T>
T readAt(QByteArrayView bytes, std::size_t offset) {
    return RouteNetlink::readAt<T>(bytes, offset);
}

std::optional<in_addr> parseIPv4(const QString& text) {
    in_addr address{};
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0') || ::inet_pton(AF_INET, bytes.constData(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// The six bytes of a usable link-layer address in the neighbour message [start, limit) when it is
// an AF_INET entry for `wanted`; `matched` tells whether the destination matched at all.
std::optional<QByteArrayView> linkAddressFor(QByteArrayView bytes, std::size_t start, std::size_t limit,
                                             const in_addr& wanted, bool& matched) {
    // Reset first, so the caller sees false on every early return.
    matched = false;
    const std::size_t bodyStart = start + NLMSG_HDRLEN;
    // The bounds test uses subtraction after the first comparison, so the sum cannot wrap.
    if (limit < bodyStart || limit - bodyStart < sizeof(ndmsg)) {
        return std::nullopt;
    }
    const auto entry = readAt<ndmsg>(bytes, bodyStart);
    if (entry.ndm_family != AF_INET) {
        return std::nullopt;
    }
    std::optional<QByteArrayView> destination;
    std::optional<QByteArrayView> link;
    // Attributes begin after the ndmsg body rounded up to netlink alignment.
    const std::size_t attributes = bodyStart + NLMSG_ALIGN(sizeof(ndmsg));
    RouteNetlink::walkAttributes(
        bytes.sliced(static_cast<qsizetype>(attributes), static_cast<qsizetype>(limit - attributes)),
        [&](std::uint16_t type, QByteArrayView payload) {
            if (type == NDA_DST) {
                destination = payload;
            } else if (type == NDA_LLADDR) {
                link = payload;
            }
            return true;
        });
    // The destination must be exactly four bytes equal to `wanted` in network byte order.
    if (!destination || destination->size() != 4 || std::memcmp(destination->data(), &wanted, 4) != 0) {
        return std::nullopt;
    }
    matched = true;
    if (!link || link->size() != 6) {
        return std::nullopt;
    }
    // An entry still resolving, or one whose resolution failed, holds no address to trust.
    if ((entry.ndm_state & (NUD_INCOMPLETE | NUD_FAILED)) != 0) {
        return std::nullopt;
    }
    return link;
}

} // namespace

std::optional<QString> MacARP::hardwareAddress(const QString& forIPv4) {
    if (!parseIPv4(forIPv4)) {
        return std::nullopt;
    }
    const auto dump = NeighbourTable::dumpIPv4();
    if (!dump || dump->isEmpty()) {
        return std::nullopt;
    }
    return hardwareAddress(forIPv4, *dump);
}

// The text is parsed again because this form can be called directly.
std::optional<QString> MacARP::hardwareAddress(const QString& forIPv4, QByteArrayView dump) {
    const auto wanted = parseIPv4(forIPv4);
    if (!wanted) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(dump.size());
    std::size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto header = readAt<nlmsghdr>(dump, offset);
        // A zero length would never advance the offset. DONE or ERROR ends the dump, so later
        // bytes are not read.
        if (header.nlmsg_len == 0 || header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
            return std::nullopt;
        }
        // Clamped so that a message claiming more than the dump holds is read only up to the
        // dump's end.
        const std::size_t limit = std::min(size, offset + header.nlmsg_len);
        if (header.nlmsg_type == RTM_NEWNEIGH) {
            bool matched = false;
            if (const auto link = linkAddressFor(dump, offset, limit, *wanted, matched)) {
                QStringList parts;
                // Bytes 0x0a 0x1b become "0a:1b"; the unsigned cast keeps 0xff from printing as a
                // negative number.
                for (const char byte : *link) {
                    parts.append(
                        QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')));
                }
                return MonitorHomeNetworkRule::normalizedHardwareAddress(parts.join(QLatin1Char(':')));
            }
        }
        // Example: a length of 61 advances by 64 and a length of 60 by 60. A result past the dump
        // or at or behind the offset stops the walk.
        const std::size_t next = offset + NLMSG_ALIGN(header.nlmsg_len);
        if (next <= offset || next > size) {
            return std::nullopt;
        }
        offset = next;
    }
    return std::nullopt;
}

} // namespace qv
