/*
 * Serves one connection from the application. `serve` first puts the caller through
 * `shouldAcceptNewConnection` and refuses it before reading a byte: the peer must be a local
 * socket, run as this user and run the executable that the bundle's Info.plist names, and the
 * bundle's signature and listing must hold. Only then does `serve` read one request within
 * `requestTime` and decode it. The Installer answers it, and `writeReply` sends the answer and
 * half-closes the socket. `callerWaits` is handed to the installer so that it opens nothing once
 * the caller hangs up.
 */
#include "MacMonitor/Installer/ServiceDelegate.h"

#include "MacMonitor/Sources/Install/MacInstallHelping.h"
#include "Platform/CodeSignature.h"
#include "Platform/ConnectionPeer.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {

ServiceDelegate::ServiceDelegate(InstallerEnvironment environment)
    : m_environment(std::move(environment)) {
}

std::expected<std::unique_ptr<Installer>, QString>
ServiceDelegate::shouldAcceptNewConnection(int socket) const {
    // A socket whose peer cannot be identified is refused before anything else is looked at.
    const auto peer = ConnectionPeer::of(socket);
    if (!peer) {
        return std::unexpected(QStringLiteral("the connection is not a local socket"));
    }
    if (peer->uid != ::getuid()) {
        return std::unexpected(QStringLiteral("the caller %1 runs as another user").arg(peer->pid));
    }
    // The installer is made before the caller is fully checked because the application's bundle is
    // found through it (`appURL`); a refused caller's installer is simply dropped.
    auto installer = std::make_unique<Installer>(peer->pid, m_environment);
    const auto app = installer->appURL();
    if (!app) {
        return std::unexpected(app.error().description);
    }
    const auto info = PropertyListInfoDictionary::load(*app + QStringLiteral("/Contents/Info.plist"));
    const auto executable = info ? info->text(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    // An empty name, or one holding '/', is refused so that the joined path cannot leave
    // Contents/MacOS; the peer must then run exactly that file.
    if (!executable || executable->isEmpty() || executable->contains(u'/') ||
        !peer->runs(*app + QStringLiteral("/Contents/MacOS/") + *executable)) {
        return std::unexpected(
            QStringLiteral("the caller %1 is not the application at %2").arg(peer->pid).arg(*app));
    }
    // The signature and the bundle's listing: the files' contents are read only when installing,
    // so that the quick requests stay quick on slow media. The helper runs with the caller's own
    // rights, and what those requests open or eject is checked on its own.
    if (const auto checked = CodeSignature::checkListing(*app, m_environment.requirement); !checked) {
        // The signature status is shown as its number in the refusal text.
        return std::unexpected(QStringLiteral("signature check failed (%1) for %2")
                                   .arg(static_cast<int>(checked.error().status))
                                   .arg(*app));
    }
    // The caller gives up by closing its end; from then on the helper opens nothing.
    installer->setCallerWaits([socket] { return callerWaits(socket); });
    return installer;
}

bool ServiceDelegate::callerWaits(int socket) {
    // A caller that only finished sending still waits; one that closed its end (gave up, or
    // ended) hangs the connection up.
    pollfd state{socket, POLLOUT, 0};
    // A zero timeout makes this a check, not a wait; a failing poll counts as a caller that gave
    // up, and a hang-up, error or invalid socket is reported whatever was asked for.
    return ::poll(&state, 1, 0) >= 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

std::optional<QByteArray> ServiceDelegate::readRequest(int socket, std::chrono::milliseconds limit) {
    // The deadline is fixed once, and each poll gets only what is left of it, so interrupted polls
    // and retries never stretch the total beyond `limit`.
    const auto until = std::chrono::steady_clock::now() + limit;
    QByteArray request;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        // MSG_DONTWAIT keeps a readiness that turns out spurious from blocking past the deadline;
        // EAGAIN just goes back to poll.
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return std::nullopt;
        }
        // Zero bytes means the caller shut its sending side: the request is complete, and it may
        // be empty.
        if (got == 0) {
            return request;
        }
        request.append(buffer, got);
        // The size is checked after each append, so reading stops as soon as the limit is passed
        // rather than after the whole message.
        if (request.size() > MacInstallHelping::maximumMessageSize) {
            return std::nullopt;
        }
    }
}

bool ServiceDelegate::writeReply(int socket, const QByteArray& reply) {
    // send may take only part of the reply, so the loop resumes from `sent`; MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the helper.
    for (qsizetype sent = 0; sent < reply.size();) {
        const ssize_t put =
            ::send(socket, reply.constData() + sent, static_cast<size_t>(reply.size() - sent), MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += put;
    }
    ::shutdown(socket, SHUT_WR);
    return true;
}

bool ServiceDelegate::serve(int socket) const {
    auto installer = shouldAcceptNewConnection(socket);
    if (!installer) {
        // A refused caller gets no reply at all; only the log records why.
        m_environment.log(QStringLiteral("Quorvale install helper: refused a caller: ") + installer.error());
        return false;
    }
    const auto bytes = readRequest(socket, requestTime);
    const auto request = bytes ? MacInstallHelping::decodeRequest(*bytes) : std::nullopt;
    if (!request) {
        m_environment.log(QStringLiteral("Quorvale install helper: no readable request"));
        return false;
    }
    // The result is whether the whole reply went out.
    return writeReply(socket, (*installer)->serve(*request));
}

} // namespace qv
