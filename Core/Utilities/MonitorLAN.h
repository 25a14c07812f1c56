#pragma once

#include "Core/Utilities/LANNetworkInfo.h"
#include "Core/Utilities/LANNetworkInfoReader.h"
#include "Core/Utilities/NetworkPathMonitor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// An interface as the connections of a reading require it: name, index and kind of link.
struct NetworkInterface {
    QString name;
    std::uint32_t index = 0;
    InterfaceKind kind = InterfaceKind::other;

    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// The measured local network of one reading: the interface the probe binds its pings and
// connections to (its index is never 0) and the gateway of the LAN facts.
struct MonitorLAN {
    QString name;
    std::uint32_t index = 0;
    std::optional<QString> gateway;
    std::optional<NetworkInterface> interface;

    friend bool operator==(const MonitorLAN&, const MonitorLAN&) = default;

    // Reads the LAN facts on a background thread and turns them into the measured local network,
    // given the network type just read. Never fails: nothing when there is no usable network.
    static QCoro::Task<std::optional<MonitorLAN>>
    current(QString networkType, NetworkPathMonitor pathMonitor = NetworkPathMonitor());

    // The decision of `current` once the facts are known: go on only for "wifi", "ethernet" or
    // facts with a gateway; an index of 0 or a cellular interface gives nothing.
    static std::optional<MonitorLAN> fromFacts(const QString& networkType,
                                               const std::optional<LANNetworkInfo>& facts,
                                               std::uint32_t index,
                                               const std::optional<NetworkInterface>& interface);
};

} // namespace qv
