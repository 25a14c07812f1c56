#pragma once

#include "Core/Diagnostics/Probe/SimplePingError.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace qv {

class SimplePing;

// What a pinger reports, on the thread that started it. Every operation is optional (does nothing
// unless overridden). The pinger holds its delegate weakly: once the delegate is destroyed it is
// told nothing more.
//
// Times are on the steady clock: a send time taken just before the request is handed to the
// kernel, a receive time taken from the kernel's stamp on the datagram, so neither grows while
// the event loop is busy elsewhere.
class SimplePingDelegate {
public:
    using Clock = std::chrono::steady_clock;

    SimplePingDelegate() = default;
    SimplePingDelegate(const SimplePingDelegate&) = delete;
    SimplePingDelegate& operator=(const SimplePingDelegate&) = delete;
    virtual ~SimplePingDelegate() = default;

    // The socket is open; requests may be sent. `address` is the chosen socket address.
    virtual void didStartWithAddress(SimplePing& pinger, const QByteArray& address);
    // The whole request went to the socket.
    virtual void didSendPacket(SimplePing& pinger, const QByteArray& packet, quint16 sequenceNumber,
                               Clock::time_point sentAt);
    // The request did not go out; the pinger keeps running.
    virtual void didFailToSendPacket(SimplePing& pinger, const QByteArray& packet, quint16 sequenceNumber,
                                     const SimplePingError& error);
    // A reply to one of our requests; for IPv4 the packet starts at the ICMP header.
    virtual void didReceivePingResponsePacket(SimplePing& pinger, const QByteArray& packet,
                                              quint16 sequenceNumber, Clock::time_point receivedAt);
    // A datagram that is not a reply to us, as received.
    virtual void didReceiveUnexpectedPacket(SimplePing& pinger, const QByteArray& packet);
    // A fatal failure; the pinger has already stopped. The delegate may destroy the pinger here.
    virtual void didFailWithError(SimplePing& pinger, const SimplePingError& error);

private:
    friend class SimplePing;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

} // namespace qv
