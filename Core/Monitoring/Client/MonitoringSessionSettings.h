#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace qv {

// How the monitoring client's session is set up. The defaults are the live ones.
struct MonitoringSessionSettings {
    // Supplies the base address for each request; no address fails the request with `invalidURL`.
    // Default: the configured base URL with the path component "api/v1" appended.
    std::function<std::optional<QUrl>()> baseURL = &MonitoringSessionSettings::defaultBaseURL;
    // The "X-Quorvale-App" value for each request; absent sends no such header. Default: the
    // running application's identification header.
    std::function<std::optional<QString>()> appHeader = &MonitoringSessionSettings::defaultAppHeader;
    // Certificates trusted besides the system's store (a test's own server). Never a way around
    // verification: a peer that fails it fails the request.
    QList<QSslCertificate> extraCaCertificates;
    // A request that moves no bytes for this long fails; at most 60 seconds.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(20);
    // The whole exchange of one request, from sending to the last byte of the answer.
    std::chrono::milliseconds totalLimit = std::chrono::seconds(40);

    // The TLS settings of every connection to the service, made in this one place: the program's
    // trust (ServiceTrust: the system's store and the extra CA a staging build names) plus
    // `extraCaCertificates`, the peer's certificate and name always verified. Asked for at the
    // first request, so a misconfigured build stops there, not when the client is made.
    QSslConfiguration tlsConfiguration() const;

    static std::optional<QUrl> defaultBaseURL();
    static std::optional<QString> defaultAppHeader();
};

} // namespace qv
