#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qv {

// Looks up IPv4 neighbours in the kernel's link-layer table.
class MacARP {
public:
    MacARP() = delete;

    // The normalised hardware address of the neighbour `forIPv4` (dotted text) in the live table.
    // Absent when the text is not an IPv4 address, the table cannot be read, no entry holds a
    // complete hardware address for it, or the address is not one a router may have (all zeros,
    // broadcast).
    static std::optional<QString> hardwareAddress(const QString& forIPv4);

    // The same look-up over a dump of RTM_NEWNEIGH messages. The first entry for the address that
    // holds a complete six-byte hardware address decides; entries for it without one (incomplete,
    // failed, another address length) are passed over. A zero message length ends the walk.
    static std::optional<QString> hardwareAddress(const QString& forIPv4, QByteArrayView dump);
};

} // namespace qv
