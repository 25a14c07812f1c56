/*
 * Assembles rtnetlink byte streams message by message in call order: route() encodes a Route as an
 * rtmsg header plus attributes and passes it to message(), which adds the netlink header and pads
 * to 4 bytes. raw() splices in bytes untouched, such as a damaged dump, and done() appends the
 * closing NLMSG_DONE, which is never added by itself. Values are written in host byte order.
 */
#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace qv::test {

// Builds rtnetlink route dumps byte by byte, as the kernel would send them.
class RouteDumpBuilder {
public:
    // Left at its defaults, a Route is a main-table route to prefix length 0 with no gateway or
    // interface.
    struct Route {
        std::uint8_t destinationLength = 0;
        std::optional<std::vector<std::uint8_t>> destination;
        // Always written as RTA_TABLE; the one-byte header field gets it only below 256.
        std::uint32_t table = RT_TABLE_MAIN;
        // 0 leaves out RTA_OIF.
        std::uint32_t outputIndex = 0;
        std::optional<std::vector<std::uint8_t>> gateway;                       // RTA_GATEWAY
        std::optional<std::pair<std::uint16_t, std::vector<std::uint8_t>>> via; // RTA_VIA
        // When set, an RTA_MULTIPATH holding one rtnexthop with this index and a nested
        // RTA_GATEWAY.
        std::optional<std::uint32_t> multipathIndex;                            // one next hop
        // Always written as RTA_PRIORITY, 0 included.
        std::uint32_t metric = 0;
    };

    RouteDumpBuilder& route(const Route& route) {
        QByteArray attributes;
        if (route.destination) {
            attribute(attributes, RTA_DST, bytes(*route.destination));
        }
        attribute(attributes, RTA_TABLE, value(route.table));
        if (route.outputIndex != 0) {
            attribute(attributes, RTA_OIF, value(route.outputIndex));
        }
        attribute(attributes, RTA_PRIORITY, value(route.metric));
        if (route.gateway) {
            attribute(attributes, RTA_GATEWAY, bytes(*route.gateway));
        }
        if (route.via) {
            // RTA_VIA payload: the 16-bit family, then the address bytes.
            QByteArray via = value(route.via->first);
            via += bytes(route.via->second);
            attribute(attributes, RTA_VIA, via);
        }
        if (route.multipathIndex) {
            QByteArray nested;
            attribute(nested, RTA_GATEWAY,
                      bytes(route.gateway.value_or(std::vector<std::uint8_t>{10, 0, 0, 1})));
            rtnexthop hop{};
            // rtnh_len spans the hop header and its nested attributes.
            hop.rtnh_len = static_cast<unsigned short>(sizeof(hop) + nested.size());
            hop.rtnh_ifindex = static_cast<int>(*route.multipathIndex);
            QByteArray multipath(reinterpret_cast<const char*>(&hop), sizeof(hop));
            multipath += nested;
            attribute(attributes, RTA_MULTIPATH, multipath);
        }
        rtmsg header{};
        header.rtm_family = AF_INET;
        header.rtm_dst_len = route.destinationLength;
        header.rtm_table = static_cast<unsigned char>(route.table < 256 ? route.table : 0);
        header.rtm_type = RTN_UNICAST;
        QByteArray body(reinterpret_cast<const char*>(&header), sizeof(header));
        body += attributes;
        return message(RTM_NEWROUTE, body);
    }

    // A message of any type with the given body.
    RouteDumpBuilder& message(std::uint16_t type, const QByteArray& body) {
        nlmsghdr header{};
        // The length excludes the padding pad() adds afterwards.
        header.nlmsg_len = static_cast<std::uint32_t>(sizeof(header) + body.size());
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_MULTI;
        m_bytes += QByteArray(reinterpret_cast<const char*>(&header), sizeof(header));
        m_bytes += body;
        pad();
        return *this;
    }

    // No header and no padding: the bytes stand as given, so a later message starts unaligned
    // unless their size is a multiple of 4.
    RouteDumpBuilder& raw(const QByteArray& bytes) {
        m_bytes += bytes;
        return *this;
    }

    // Four zero bytes of body make a 20-byte message.
    RouteDumpBuilder& done() { return message(NLMSG_DONE, QByteArray(4, '\0')); }

    QByteArray bytes() const { return m_bytes; }

private:
    template <typename T>
    static QByteArray value(T v) {
        return QByteArray(reinterpret_cast<const char*>(&v), sizeof(v));
    }
    static QByteArray bytes(const std::vector<std::uint8_t>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
    }
    static void attribute(QByteArray& into, std::uint16_t type, const QByteArray& payload) {
        rtattr header{};
        // RTA_LENGTH counts the 4-byte attribute header plus the payload, not the padding.
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        header.rta_type = type;
        into += QByteArray(reinterpret_cast<const char*>(&header), sizeof(header));
        into += payload;
        // Aligns the whole buffer, which aligns this attribute's end because each attribute starts
        // aligned.
        while (into.size() % 4 != 0) {
            into += '\0';
        }
    }
    void pad() {
        while (m_bytes.size() % 4 != 0) {
            m_bytes += '\0';
        }
    }

    QByteArray m_bytes;
};

} // namespace qv::test
