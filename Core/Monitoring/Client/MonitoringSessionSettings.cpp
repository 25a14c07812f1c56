/*
 * Supplies the live session defaults by delegating TLS trust to ServiceTrust, the base address to
 * NetworkConfig and the app header to QuorvaleAppHeader.
 */
#include "Core/Monitoring/Client/MonitoringSessionSettings.h"

#include "Core/Monitoring/Client/MonitoringRequestSender.h"
#include "Core/Networking/NetworkConfig.h"
#include "Core/Networking/QuorvaleAppHeader.h"
#include "Core/Networking/ServiceTrust.h"

namespace qv {

QSslConfiguration MonitoringSessionSettings::tlsConfiguration() const {
    return ServiceTrust::configurationTrusting(extraCaCertificates);
}

std::optional<QUrl> MonitoringSessionSettings::defaultBaseURL() {
    return MonitoringRequestSender::appendingPathComponent(NetworkConfig::baseURL(),
                                                           QStringLiteral("api/v1"));
}

std::optional<QString> MonitoringSessionSettings::defaultAppHeader() {
    return QuorvaleAppHeader::value();
}

} // namespace qv
