/*
 * Pings one host over ICMP using Linux sockets. The name is resolved with getaddrinfo on a
 * detached thread, and the first address of the allowed family is kept. A ping socket is then
 * opened, or a raw socket as a fallback, optionally bound to an interface and, for a ping socket,
 * to the echo identifier. Requests come from IcmpPacket and go out with sendto; each
 * QSocketNotifier readiness reads one datagram with its kernel timestamp and validates it against
 * the identifier and sequence state. Every outcome goes to the delegate, fetched through its weak
 * lifetime token before each call, and stop returns the pinger to the idle state that start
 * requires.
 */
#include "Core/Diagnostics/Probe/SimplePing.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#ifndef SO_BINDTOIFINDEX
// Supplies the option where the system headers lack it; bindToInterface falls back to
// SO_BINDTODEVICE when the running kernel rejects it with ENOPROTOOPT.
#define SO_BINDTOIFINDEX 62
#endif

namespace qv {

namespace {

// Blocking lookup, run only on the worker thread started by start. On failure it returns the
// nonzero getaddrinfo code with no addresses; on success it returns every address in the order the
// resolver gave them.
SimplePing::Resolution lookUp(const QByteArray& hostName) {
    SimplePing::Resolution resolution;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address instead of one per socket type
    addrinfo* found = nullptr;
    resolution.lookupFailure = ::getaddrinfo(hostName.constData(), nullptr, &hints, &found);
    if (resolution.lookupFailure != 0) {
        return resolution;
    }
    // Each sockaddr is copied byte for byte into its own QByteArray, so the list can be freed
    // right after and the result can be moved across threads.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        resolution.addresses.emplace_back(reinterpret_cast<const char*>(entry->ai_addr),
                                          int(entry->ai_addrlen));
    }
    ::freeaddrinfo(found);
    return resolution;
}

// Reads the family through an aligned sockaddr_storage copy rather than casting the byte array.
// Anything shorter than 16 bytes, including the empty address before resolution or after stop,
// yields AF_UNSPEC, which makes the family checks elsewhere fail cleanly.
sa_family_t familyOf(const QByteArray& address) {
    if (address.size() < 16) {
        return AF_UNSPEC;
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, address.constData(),
                std::min<std::size_t>(std::size_t(address.size()), sizeof storage));
    return storage.ss_family;
}

// Returns false with errno left set for the caller, which closes the socket and reports that
// errno.
bool bindToInterface(int socket, quint32 index) {
    // The kernel takes any index without looking; an interface that is gone must fail here.
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(index, name)) {
        return false;
    }
    const int value = int(index);
    if (::setsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) == 0) {
        return true;
    }
    if (errno != ENOPROTOOPT) {
        return false;
    }
    // Kernels before 5.0 know only the name-based option.
    return ::setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, socklen_t(std::strlen(name) + 1)) == 0;
}

// Binds a ping socket to `identifier` as its echo id, or to one the kernel picks when that one is
// taken; returns the id in use, or nothing with errno set.
std::optional<quint16> bindIdentifier(int socket, sa_family_t family, quint16 identifier) {
    // The local address is a wildcard whose port is the echo identifier; length is set by setPort
    // to match the family.
    sockaddr_storage local{};
    socklen_t length = 0;
    const auto setPort = [&](quint16 port) {
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&local);
            address->sin_family = AF_INET;
            address->sin_addr.s_addr = htonl(INADDR_ANY);
            address->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&local);
            address->sin6_family = AF_INET6;
            address->sin6_addr = in6addr_any;
            address->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        }
    };
    setPort(identifier);
    // Only EADDRINUSE earns a retry with port 0, letting the kernel pick a free identifier; any
    // other bind error fails at once with errno intact.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        if (errno != EADDRINUSE) {
            return std::nullopt;
        }
        setPort(0);
        if (::bind(socket, reinterpret_cast<sockaddr*>(&local), length) != 0) {
            return std::nullopt;
        }
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // Reads back the port actually bound, so the identifier reflects the kernel's choice after a
    // retry, e.g. 4660 was taken and some other free value is returned instead.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        return std::nullopt;
    }
    return family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// The steady-clock time at which the kernel stamped the datagram, else now. The kernel stamps on
// the real-time clock only, so the stamp's age is measured on that clock right here (a few
// microseconds) and taken off the steady clock's now.
SimplePing::Clock::time_point receiveTime(msghdr& message) {
    const timespec* stamp = nullptr;
    // Walks every control message; if several carry a nanosecond stamp, the last one wins. A
    // truncated message is ignored, so the function falls back to now.
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS &&
            control->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            stamp = reinterpret_cast<const timespec*>(CMSG_DATA(control));
        }
    }
    // The real-time clock is sampled before the steady clock, so the measured age also includes
    // the few instructions in between.
    timespec realNow{};
    ::clock_gettime(CLOCK_REALTIME, &realNow);
    const auto now = SimplePing::Clock::now();
    if (!stamp) {
        return now;
    }
    timespec stamped{};
    std::memcpy(&stamped, stamp, sizeof stamped);
    // Seconds and nanoseconds are subtracted separately and summed, which borrows correctly: real
    // 101.000010 s against stamp 100.999990 s gives 1 s minus 999,980,000 ns, which is 20 µs.
    const auto age = std::chrono::seconds(realNow.tv_sec - stamped.tv_sec) +
                     std::chrono::nanoseconds(realNow.tv_nsec - stamped.tv_nsec);
    // A stamp from the future or from long ago means the real-time clock stepped in between.
    if (age < std::chrono::nanoseconds::zero() || age > std::chrono::seconds(60)) {
        return now;
    }
    // For example, a 50 µs age returns the steady now moved back by 50 µs, so time spent queued
    // before the read is not counted.
    return now - std::chrono::duration_cast<SimplePing::Clock::duration>(age);
}

} // namespace

// Used for m_notifier, so both resetting it in stopSocket and destroying the pinger go through
// this deferred path.
void SimplePing::NotifierDeleter::operator()(QSocketNotifier* notifier) const {
    // Stopping may happen inside the notifier's own signal: let the loop delete it afterwards.
    notifier->setEnabled(false);
    notifier->deleteLater();
}

// The identifier is the low 16 bits of a random number. With a ping socket it may change once
// bound; with a raw socket it stays as chosen here.
SimplePing::SimplePing(QString hostName, QObject* parent)
    : QObject(parent)
    , m_hostName(std::move(hostName))
    , m_identifier(quint16(QRandomGenerator::global()->generate() & 0xFFFF)) {
}

SimplePing::~SimplePing() {
    stop();
}

SimplePingDelegate* SimplePing::delegate() const {
    // The weak token expires when the delegate is destroyed, so every report made after that finds
    // nullptr and is skipped.
    return m_delegateLifetime.expired() ? nullptr : m_delegate;
}

void SimplePing::setDelegate(SimplePingDelegate* delegate) {
    m_delegate = delegate;
    // Tracks the delegate's own m_lifetime shared pointer; clearing the delegate also clears the
    // token.
    m_delegateLifetime = delegate ? std::weak_ptr<int>(delegate->m_lifetime) : std::weak_ptr<int>();
}

quint8 SimplePing::hostAddressFamily() const {
    return quint8(familyOf(m_hostAddress));
}

IcmpPacket::Expectation SimplePing::expectation() const {
    // Snapshot of the identifier and sequence state that IcmpPacket uses to decide whether a
    // datagram answers one of our requests.
    return {m_identifier, m_nextSequenceNumber, m_nextSequenceNumberHasWrapped};
}

void SimplePing::start() {
    // Calling start twice without stop aborts the process instead of running two lookups.
    if (m_resolving || !m_hostAddress.isEmpty()) {
        qFatal("SimplePing::start: the pinger is already resolving or has an address");
    }
    m_resolving = true;
    // Each start gets a fresh number, so an answer from a lookup abandoned by stop and followed by
    // another start is told apart and dropped.
    const quint64 number = ++m_resolutionNumber;
    // The answer is posted to this receiver, which lives on this thread and stays alive until the
    // worker has posted (the pinger itself may be gone by then).
    std::shared_ptr<QObject> receiver(new QObject(), [](QObject* object) { object->deleteLater(); });
    QPointer<SimplePing> self(this);
    // The name is captured as UTF-8 bytes, so the worker never touches this object or its QString.
    std::thread([name = m_hostName.toUtf8(), receiver = std::move(receiver), self = std::move(self),
                 number]() mutable {
        Resolution resolution = lookUp(name);
        QMetaObject::invokeMethod(
            receiver.get(),
            [self = std::move(self), number, resolution = std::move(resolution)] {
                // The answer is applied only if the pinger still exists, has not been stopped
                // since, and this is the latest lookup; otherwise it is silently discarded.
                if (self && self->m_resolving && self->m_resolutionNumber == number) {
                    self->hostResolutionDone(resolution);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

std::optional<QByteArray> SimplePing::chooseAddress(const std::vector<QByteArray>& addresses,
                                                    AddressStyle style) {
    // Addresses are tried in resolver order. With [an IPv6 address, an IPv4 address], Any picks
    // the IPv6 one and IPv4 skips to the second; addresses of other families are never chosen.
    for (const QByteArray& address : addresses) {
        const sa_family_t family = familyOf(address);
        if ((family == AF_INET && style != AddressStyle::IPv6) ||
            (family == AF_INET6 && style != AddressStyle::IPv4)) {
            return address;
        }
    }
    return std::nullopt;
}

void SimplePing::hostResolutionDone(const Resolution& resolution) {
    // Resolution is over whatever the outcome, so the flag is cleared before reporting or opening
    // the socket.
    stopHostResolution();
    if (resolution.lookupFailure != 0) {
        didFailWithError({SimplePingError::Domain::HostResolution, SimplePingError::kLookupFailed,
                          resolution.lookupFailure});
        return;
    }
    const auto chosen = chooseAddress(resolution.addresses, m_addressStyle);
    if (!chosen) {
        didFailWithError(
            {SimplePingError::Domain::HostResolution, SimplePingError::kNoUsableAddress, std::nullopt});
        return;
    }
    m_hostAddress = *chosen;
    startWithHostAddress();
}

void SimplePing::startWithHostAddress() {
    const sa_family_t family = familyOf(m_hostAddress);
    // Guards against an address whose family cannot be read, since the socket protocol is chosen
    // from the family.
    if (family != AF_INET && family != AF_INET6) {
        didFailWithError(SimplePingError::posix(EPROTONOSUPPORT));
        return;
    }
    const int protocol = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
    bool raw = false;
    // Non-blocking, because readData and sendPing run on the event loop and must never wait on the
    // socket.
    int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        const int refused = errno;
        // Ping sockets not allowed for our group, or not built into the kernel: a raw socket
        // works where the process holds CAP_NET_RAW.
        if (refused == EACCES || refused == EPERM || refused == EPROTONOSUPPORT ||
            refused == ESOCKTNOSUPPORT) {
            fd = ::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
            raw = fd >= 0;
        }
        // When the raw fallback also fails, the error reported is the one from the ping socket,
        // not the raw one.
        if (fd < 0) {
            didFailWithError(SimplePingError::posix(refused));
            return;
        }
    }
    // Interface binding happens before the identifier bind, and on failure the fresh descriptor is
    // closed before reporting.
    if (m_boundInterfaceIndex != 0 && !bindToInterface(fd, m_boundInterfaceIndex)) {
        const int failure = errno;
        ::close(fd);
        didFailWithError(SimplePingError::posix(failure));
        return;
    }
    if (!raw) {
        // The kernel uses the bound port as the echo identifier and delivers only replies to it.
        const auto bound = bindIdentifier(fd, family, m_identifier);
        if (!bound) {
            const int failure = errno;
            ::close(fd);
            didFailWithError(SimplePingError::posix(failure));
            return;
        }
        // Raw sockets skip this and keep the random identifier; replies are then filtered only by
        // the validator.
        m_identifier = *bound;
    }
    // The result is ignored: without timestamps, receiveTime finds no stamp and uses the time of
    // the read.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);

    m_socket = fd;
    // Raw IPv4 sockets deliver the IP header ahead of the ICMP message, while ping sockets and
    // ICMPv6 sockets do not; the validator strips it only when this is set.
    m_receivesIPHeader = raw && family == AF_INET;
    // The notifier is created on this thread, so readData runs there; the delegate hears of the
    // start only after the socket is fully set up.
    m_notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SimplePing::readData);
    if (auto* target = delegate()) {
        target->didStartWithAddress(*this, QByteArray(m_hostAddress));
    }
}

void SimplePing::sendPing() {
    // The sequence number is taken before sending and advanced after reporting, so the delegate
    // sees the number this request actually carried.
    const quint16 sequenceNumber = m_nextSequenceNumber;
    const QByteArray packet =
        IcmpPacket::echoRequest(hostAddressFamily() == AF_INET6, m_identifier, sequenceNumber);
    std::optional<SimplePingError> failure;
    Clock::time_point sentAt{};
    // Sending on a closed or never-opened pinger is reported as a per-packet EBADF through
    // didFailToSendPacket, not as a fatal failure.
    if (m_socket < 0) {
        failure = SimplePingError::posix(EBADF);
    } else {
        sentAt = Clock::now();
        const ssize_t sent = ::sendto(m_socket, packet.constData(), std::size_t(packet.size()), 0,
                                      reinterpret_cast<const sockaddr*>(m_hostAddress.constData()),
                                      socklen_t(m_hostAddress.size()));
        const int error = errno;
        if (sent < 0) {
            // A zero errno is mapped to ENOBUFS, so a reported failure always carries a nonzero
            // code; a short send is treated the same way.
            failure = SimplePingError::posix(error != 0 ? error : ENOBUFS);
        } else if (sent != packet.size()) {
            failure = SimplePingError::posix(ENOBUFS);
        }
    }

    // The delegate may destroy the pinger in its callback; the guard stops the sequence update
    // from touching a dead object.
    const QPointer<SimplePing> self(this);
    if (auto* target = delegate()) {
        if (failure) {
            target->didFailToSendPacket(*this, packet, sequenceNumber, *failure);
        } else {
            target->didSendPacket(*this, packet, sequenceNumber, sentAt);
        }
    }
    if (!self) {
        return;
    }
    // Sequence numbers run modulo 65536: after 65535 comes 0, which sets the wrapped flag for the
    // validator.
    m_nextSequenceNumber = quint16(sequenceNumber + 1);
    if (m_nextSequenceNumber == 0) {
        m_nextSequenceNumberHasWrapped = true;
    }
}

std::optional<quint16> SimplePing::validatePingResponsePacket(QByteArray& packet) const {
    // Dispatches on the chosen address's family; with no address (stopped or unresolved), every
    // datagram counts as unexpected.
    switch (familyOf(m_hostAddress)) {
    case AF_INET:
        return IcmpPacket::validatePing4ResponsePacket(packet, expectation(), m_receivesIPHeader);
    case AF_INET6:
        return IcmpPacket::validatePing6ResponsePacket(packet, expectation());
    default:
        return std::nullopt;
    }
}

void SimplePing::readData() {
    if (m_socket < 0) {
        return;
    }
    // Sized for the largest possible IP datagram, so recvmsg never truncates a reply.
    QByteArray buffer(65535, Qt::Uninitialized);
    sockaddr_storage sender{};
    iovec vector{buffer.data(), std::size_t(buffer.size())};
    // Room for the SCM_TIMESTAMPNS control message that receiveTime reads.
    alignas(cmsghdr) char control[256];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT guards the read even though the socket is already non-blocking.
    const ssize_t received = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
    if (received < 0) {
        const int error = errno;
        // Readiness without a datagram (another reader, a checksum drop, a signal) is no failure.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            return;
        }
        didFailWithError(SimplePingError::posix(error != 0 ? error : EPIPE));
        return;
    }
    // An empty read on a datagram socket is treated as the connection ending and stops the pinger.
    if (received == 0) {
        didFailWithError(SimplePingError::posix(EPIPE));
        return;
    }
    // The timestamp is taken straight after the read, before validation and delegate work add any
    // delay.
    const Clock::time_point receivedAt = receiveTime(message);
    // The unmodified datagram is kept for didReceiveUnexpectedPacket, while the copy in packet may
    // have its IPv4 header stripped by validation.
    const QByteArray datagram(buffer.constData(), int(received));
    QByteArray packet = datagram;
    const auto sequenceNumber = validatePingResponsePacket(packet);
    if (auto* target = delegate()) {
        if (sequenceNumber) {
            target->didReceivePingResponsePacket(*this, packet, *sequenceNumber, receivedAt);
        } else {
            target->didReceiveUnexpectedPacket(*this, datagram);
        }
    }
}

void SimplePing::didFailWithError(const SimplePingError& error) {
    // The pinger stops before the delegate hears of the failure, so the delegate sees it already
    // stopped and may delete it.
    stop();
    // The delegate may destroy this pinger; nothing here touches it afterwards.
    if (auto* target = delegate()) {
        target->didFailWithError(*this, error);
    }
}

void SimplePing::stop() {
    // Safe to repeat: each step only resets flags and a descriptor that are already at rest on a
    // second call.
    stopHostResolution();
    stopSocket();
    m_hostAddress.clear();
}

void SimplePing::stopHostResolution() {
    // Only the flag changes; the worker's blocking lookup runs to its end, and its answer is
    // dropped by the check in start.
    m_resolving = false;
}

void SimplePing::stopSocket() {
    // The notifier is released before the descriptor is closed, so it never watches a closed or
    // reused descriptor number.
    m_notifier.reset();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_receivesIPHeader = false;
}

} // namespace qv
