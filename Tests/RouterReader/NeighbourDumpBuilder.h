/*
 * Test helper that assembles netlink neighbour dumps byte by byte. Each add appends one
 * RTM_NEWNEIGH message whose body is an ndmsg header, then NDA_DST, then NDA_LLADDR when the entry
 * has one. finish returns a copy closed by NLMSG_DONE, while withoutDone returns the bare messages
 * for tests that damage the framing.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <optional>

namespace qv::test {

// Builds neighbour-table dumps as the kernel sends them: RTM_NEWNEIGH messages with NDA_DST and
// NDA_LLADDR attributes, closed by NLMSG_DONE.
class NeighbourDumpBuilder {
public:
    // The defaults describe a reachable IPv4 neighbour on interface 2 with a six-byte link
    // address. Setting link to nullopt leaves NDA_LLADDR out.
    struct Entry {
        QString address;
        std::optional<QByteArray> link = QByteArray::fromHex("a0b1c2d3e4f5");
        quint16 state = NUD_REACHABLE;
        quint8 family = AF_INET;
        int interfaceIndex = 2;
    };

    NeighbourDumpBuilder& add(const Entry& entry) {
        QByteArray body;
        ndmsg header{};
        header.ndm_family = entry.family;
        header.ndm_ifindex = entry.interfaceIndex;
        header.ndm_state = entry.state;
        appendPadded(body, &header, sizeof(header));
        in_addr address{};
        ::inet_pton(AF_INET, entry.address.toLatin1().constData(), &address);
        appendAttribute(body, NDA_DST, QByteArray(reinterpret_cast<const char*>(&address), 4));
        if (entry.link) {
            appendAttribute(body, NDA_LLADDR, *entry.link);
        }
        appendMessage(RTM_NEWNEIGH, body);
        return *this;
    }

    // A message of another type, as a dump may carry.
    NeighbourDumpBuilder& addOther(quint16 type, const QByteArray& body) {
        appendMessage(type, body);
        return *this;
    }

    // Works on a copy of m_bytes, so the builder can be extended or finished again. The done
    // message carries a four-byte zero payload, and NLMSG_LENGTH(4) is 20.
    QByteArray finish() const {
        QByteArray dump = m_bytes;
        nlmsghdr done{};
        done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
        done.nlmsg_type = NLMSG_DONE;
        appendPadded(dump, &done, sizeof(done));
        dump.append(QByteArray(sizeof(int), '\0'));
        return dump;
    }

    QByteArray withoutDone() const { return m_bytes; }

private:
    static void appendPadded(QByteArray& out, const void* data, std::size_t length) {
        out.append(static_cast<const char*>(data), static_cast<qsizetype>(length));
        out.append(QByteArray(static_cast<qsizetype>(NLMSG_ALIGN(length) - length), '\0'));
    }

    static void appendAttribute(QByteArray& out, quint16 type, const QByteArray& payload) {
        rtattr attribute{};
        // RTA_LENGTH adds the four-byte attribute header. A six-byte link address gives rta_len
        // 10, padded with two zero bytes to 12; a four-byte destination gives 8 and needs no
        // padding.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
        attribute.rta_type = type;
        out.append(reinterpret_cast<const char*>(&attribute), sizeof(attribute));
        out.append(payload);
        out.append(
            QByteArray(static_cast<qsizetype>(RTA_ALIGN(attribute.rta_len) - attribute.rta_len), '\0'));
    }

    void appendMessage(quint16 type, const QByteArray& body) {
        nlmsghdr header{};
        // nlmsg_len counts the header and body but not the trailing padding. The default entry's
        // body is 12+8+12 = 32 bytes, so nlmsg_len is 48. NLM_F_MULTI marks the message as part of
        // a multi-part dump.
        header.nlmsg_len = static_cast<quint32>(NLMSG_LENGTH(body.size()));
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_MULTI;
        appendPadded(m_bytes, &header, sizeof(header));
        m_bytes.append(body);
        m_bytes.append(QByteArray(static_cast<qsizetype>(NLMSG_ALIGN(body.size()) - body.size()), '\0'));
    }

    QByteArray m_bytes;
};

} // namespace qv::test
