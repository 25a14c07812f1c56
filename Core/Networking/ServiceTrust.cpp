/*
 * Builds the program's TLS configuration once: the default configuration with peer verification
 * forced and the configured extra CAs added. `configurationTrusting` copies that cached result
 * before adding more, so its output trusts both sets.
 */
#include "Core/Networking/ServiceTrust.h"

#include "Core/Networking/NetworkConfig.h"

#include <QSslSocket>

namespace qv {

const QSslConfiguration& ServiceTrust::configuration() {
    static const QSslConfiguration configuration = adding(NetworkConfig::extraCaCertificates());
    return configuration;
}

QSslConfiguration ServiceTrust::configurationTrusting(const QList<QSslCertificate>& extra) {
    QSslConfiguration tls = configuration();
    if (!extra.isEmpty()) {
        tls.addCaCertificates(extra);
    }
    return tls;
}

QSslConfiguration ServiceTrust::adding(const QList<QSslCertificate>& extra) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extra.isEmpty()) {
        configuration.addCaCertificates(extra);
    }
    return configuration;
}

} // namespace qv
