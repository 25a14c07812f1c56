/*
 * Turns rtnetlink notifications into the changed signal. start opens a nonblocking socket bound to
 * the groups. A socket notifier calls drain whenever the socket is readable, and drain empties it
 * and starts a single-shot timer whose timeout emits changed. No signal comes before start.
 */
#include "Platform/Linux/NetlinkNetworkChanges.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

NetlinkNetworkChanges::NetlinkNetworkChanges(std::chrono::milliseconds coalescing, QObject* parent)
    : NetworkChanges(parent) {
    m_coalesce.setSingleShot(true);
    m_coalesce.setTimerType(Qt::PreciseTimer);
    m_coalesce.setInterval(coalescing);
    connect(&m_coalesce, &QTimer::timeout, this, &NetworkChanges::changed);
}

NetlinkNetworkChanges::~NetlinkNetworkChanges() {
    // The notifier is removed before its descriptor is closed.
    delete m_notifier;
    if (m_socket >= 0) {
        ::close(m_socket);
    }
}

bool NetlinkNetworkChanges::start() {
    if (m_socket >= 0) {
        return true;
    }
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0) {
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return false;
    }
    m_socket = socket;
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_socket), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetlinkNetworkChanges::drain);
    return true;
}

void NetlinkNetworkChanges::drain() {
    // The content does not matter: any message (or lost messages) means "look again".
    std::array<char, 16384> buffer{};
    bool any = false;
    for (;;) {
        // Reads until recv has nothing more: EAGAIN, a zero result or any error other than EINTR
        // and ENOBUFS ends the loop.
        const ssize_t received = ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            any = true;
            continue;
        }
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // ENOBUFS means the socket overflowed and the kernel dropped notifications, which counts
        // as a change.
        if (received < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        break;
    }
    // A running timer is not restarted, so changed comes one coalescing interval after the first
    // message of a burst, not after the last.
    if (any && !m_coalesce.isActive()) {
        m_coalesce.start();
    }
}

} // namespace qv
