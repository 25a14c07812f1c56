#pragma once

#include "Core/Diagnostics/Probe/IcmpPacket.h"
#include "Core/Diagnostics/Probe/SimplePingDelegate.h"
#include "Core/Diagnostics/Probe/SimplePingError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace qv {

// Sends ICMP echo requests to one host and recognises the replies that belong to it. It resolves
// the host, opens an ICMP socket (optionally bound to one interface), builds each request, reads
// every datagram that arrives and reports everything to its delegate. It keeps no timing beyond
// the send and receive stamps and no statistics.
//
// The socket is the kernel's unprivileged ping socket (SOCK_DGRAM, IPPROTO_ICMP or ICMPV6); the
// kernel uses the socket's bound port as the echo identifier and hands over IPv4 replies without
// their IP header. Where ping sockets are not allowed (net.ipv4.ping_group_range) a raw socket is
// used if the process may open one; else the pinger fails.
//
// Everything happens on the thread that calls `start` and must be served by its event loop: the
// name is looked up on a worker thread and the result posted back; the socket is watched with a
// QSocketNotifier, one datagram read per readiness. `sendPing` and `stop` belong on that thread.
class SimplePing : public QObject {
    Q_OBJECT

public:
    using Clock = SimplePingDelegate::Clock;

    enum class AddressStyle : qint64 {
        Any = 0,
        IPv4 = 1,
        IPv6 = 2,
    };

    // An idle pinger for `hostName` (a name or a numeric address) with a random identifier.
    explicit SimplePing(QString hostName, QObject* parent = nullptr);
    // Stops first.
    ~SimplePing() override;

    const QString& hostName() const { return m_hostName; }

    // Held weakly. Reports stop when the delegate is destroyed.
    SimplePingDelegate* delegate() const;
    void setDelegate(SimplePingDelegate* delegate);

    // Read when resolution completes.
    AddressStyle addressStyle() const { return m_addressStyle; }
    void setAddressStyle(AddressStyle style) { m_addressStyle = style; }

    // Read when the socket opens; 0 = not bound.
    quint32 boundInterfaceIndex() const { return m_boundInterfaceIndex; }
    void setBoundInterfaceIndex(quint32 index) { m_boundInterfaceIndex = index; }

    // The chosen socket address (sockaddr_in or sockaddr_in6); empty until resolved, and after stop.
    const QByteArray& hostAddress() const { return m_hostAddress; }
    // AF_INET, AF_INET6, or AF_UNSPEC without an address.
    quint8 hostAddressFamily() const;

    // The echo identifier; with a ping socket it becomes the socket's bound id once it is open.
    quint16 identifier() const { return m_identifier; }
    quint16 nextSequenceNumber() const { return m_nextSequenceNumber; }
    bool nextSequenceNumberHasWrapped() const { return m_nextSequenceNumberHasWrapped; }
    // Whether the open socket delivers IPv4 replies with their IP header (the raw-socket fallback).
    bool receivesIPHeader() const { return m_receivesIPHeader; }

    // Starts resolution. Only on an idle pinger (neither resolving nor with an address).
    void start();
    // Sends one echo request and advances the sequence number, whether or not it went out.
    void sendPing();
    // Ends resolution and closes the socket; safe in any state, any number of times.
    void stop();

    // The first address of `addresses` (socket addresses, in resolution order) that `style`
    // allows; nothing when none does.
    static std::optional<QByteArray> chooseAddress(const std::vector<QByteArray>& addresses,
                                                   AddressStyle style);

    // Validates a datagram as the socket delivered it against this pinger's state, stripping an
    // IPv4 header on success; nothing when it is not a reply to us.
    std::optional<quint16> validatePingResponsePacket(QByteArray& packet) const;

    // What a name lookup found.
    struct Resolution {
        int lookupFailure = 0; // getaddrinfo's result; 0 on success
        std::vector<QByteArray> addresses;
    };

private:
    struct NotifierDeleter {
        void operator()(QSocketNotifier* notifier) const;
    };

    void hostResolutionDone(const Resolution& resolution);
    void startWithHostAddress();
    void readData();
    void didFailWithError(const SimplePingError& error);
    void stopHostResolution();
    void stopSocket();
    IcmpPacket::Expectation expectation() const;

    QString m_hostName;
    SimplePingDelegate* m_delegate = nullptr;
    std::weak_ptr<int> m_delegateLifetime;
    AddressStyle m_addressStyle = AddressStyle::Any;
    quint32 m_boundInterfaceIndex = 0;
    QByteArray m_hostAddress;
    quint16 m_identifier = 0;
    quint16 m_nextSequenceNumber = 0;
    bool m_nextSequenceNumberHasWrapped = false;

    // The lookup in flight: answers carrying another number are stale.
    bool m_resolving = false;
    quint64 m_resolutionNumber = 0;

    int m_socket = -1;
    bool m_receivesIPHeader = false;
    std::unique_ptr<QSocketNotifier, NotifierDeleter> m_notifier;
};

} // namespace qv
