#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

namespace qv {

// Where the computer's name comes from: the person's descriptive name for it, and the host name.
class ComputerName {
public:
    virtual ~ComputerName() = default;

    // The descriptive ("pretty") name; absent when none is set or it cannot be read.
    virtual std::optional<QString> prettyName() = 0;
    // The network host name; absent when it cannot be read.
    virtual std::optional<QString> hostName() = 0;
};

// The pretty name from systemd-hostnamed on the system bus, the host name from the kernel. Calls
// wait for hostnamed at most `limitMilliseconds` without running an event loop.
class HostnamedComputerName : public ComputerName {
public:
    explicit HostnamedComputerName(QDBusConnection bus = QDBusConnection::systemBus(),
                                   int limitMilliseconds = 2000);

    std::optional<QString> prettyName() override;
    std::optional<QString> hostName() override;

private:
    QDBusConnection m_bus;
    int m_limitMilliseconds;
};

} // namespace qv
