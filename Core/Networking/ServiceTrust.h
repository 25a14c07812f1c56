#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace qv {

// Where every TLS connection of the program takes its trust from: the monitoring service's client
// and the speed test's configuration, download and upload. The system's trust store, plus the extra
// certificate authority a staging build names (NetworkConfig::extraCaCertificates); the machine's
// store itself is never changed. Peers are always verified, names included.
class ServiceTrust {
public:
    ServiceTrust() = delete;

    // The program's TLS configuration; computed once on first use, safe to touch first from any
    // thread. Stops the program, with NetworkConfig's message, when the build names an extra CA it
    // may not use or cannot read.
    static const QSslConfiguration& configuration();
    // The program's configuration with `extra` trusted besides (a test's or a local stand-in
    // service's own authority); the same as `configuration()` when `extra` is empty.
    static QSslConfiguration configurationTrusting(const QList<QSslCertificate>& extra);

    // The system's default TLS configuration with `extra` trusted besides its store.
    static QSslConfiguration adding(const QList<QSslCertificate>& extra);
};

} // namespace qv
