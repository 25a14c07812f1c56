#pragma once

#include "Platform/NetworkChanges.h"

#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace qv {

// Network changes from an rtnetlink socket subscribed to link, IPv4/IPv6 address and IPv4/IPv6
// route notifications of the network namespace the object was started in. Messages that arrive
// within `coalescing` of the first one of a burst are reported together. A lost-messages overflow of
// the socket counts as a change too.
class NetlinkNetworkChanges : public NetworkChanges {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultCoalescing{250};

    explicit NetlinkNetworkChanges(std::chrono::milliseconds coalescing = defaultCoalescing,
                                   QObject* parent = nullptr);
    ~NetlinkNetworkChanges() override;

    bool start() override;

private:
    void drain();

    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_coalesce;
};

} // namespace qv
