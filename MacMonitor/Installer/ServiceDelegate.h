#pragma once

#include "MacMonitor/Installer/Installer.h"

#include <QByteArray>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

namespace qv {

// Accepts the application's connection and serves its one request. The caller must be the
// application around this helper, run by the same user, from a bundle whose signature and
// listing hold; that is settled before anything is read from the connection, and a caller
// that fails gets no reply. An install checks the whole bundle again before copying it.
class ServiceDelegate {
public:
    explicit ServiceDelegate(InstallerEnvironment environment);

    // The installer for the caller on `socket`, or why the caller is refused.
    std::expected<std::unique_ptr<Installer>, QString> shouldAcceptNewConnection(int socket) const;

    // Checks the caller, reads one request, serves it and writes the reply. False when no reply
    // was sent.
    bool serve(int socket) const;

    // How long a caller may take to send its request.
    static constexpr std::chrono::seconds requestTime{10};

    // Reads one request up to the end of the caller's sending side. Absent when it is larger than a
    // message may be or does not arrive in time.
    static std::optional<QByteArray> readRequest(int socket, std::chrono::milliseconds limit);
    static bool writeReply(int socket, const QByteArray& reply);
    // Whether the caller at the other end of `socket` still waits for the answer.
    static bool callerWaits(int socket);

private:
    InstallerEnvironment m_environment;
};

} // namespace qv
