#pragma once

#include "Platform/InfoDictionary.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <expected>
#include <optional>

namespace qv {

// The monitoring service's base address and the build's environment, read from the application's
// Info.plist ("API_BASE_URL", "APP_ENVIRONMENT"). A misconfigured build stops the program the first
// time a value is used, with a plain message and the source position on standard error.
class NetworkConfig {
public:
    NetworkConfig() = delete;

    // The validated https base address; computed once on first use, safe to touch first from any
    // thread. Stops the program when the configuration is bad.
    static const QUrl& baseURL();

    // "staging" or "production"; computed once on first use. Stops the program when the
    // configuration is bad.
    static const QString& appEnvironment();

    // The certificates of the extra certificate authority a staging build trusts besides the
    // system's store ("EXTRA_CA_FILE", build setting QV_EXTRA_CA_FILE): empty when the build names
    // none. Computed once on first use; stops the program when a production build names one or the
    // file holds no readable certificate.
    static const QList<QSslCertificate>& extraCaCertificates();

    // The host of the service's staging installation, which a production build must not use
    // (build setting QV_STAGING_HOST).
    static QString stagingHost();

    // The checks behind the two values, as pure functions: the value, or the exact message the
    // program stops with. Faults are reported in this order: base address missing, empty, not a
    // URL, not https or without host; then the environment's own faults; then a production build
    // pointing at the staging host.
    static std::expected<QString, QString> checkedAppEnvironment(const InfoDictionary& info);
    static std::expected<QUrl, QString> checkedBaseURL(const InfoDictionary& info, QStringView stagingHost);
    // The extra CA file a build names: absent when "EXTRA_CA_FILE" is missing or blank. Faults, in
    // this order: the environment's own faults, a production build naming a file, a path that is
    // not absolute.
    static std::expected<std::optional<QString>, QString> checkedExtraCaFile(const InfoDictionary& info);
    // The certificates of that file (PEM); a file that cannot be read or holds none is a fault.
    static std::expected<QList<QSslCertificate>, QString>
    checkedExtraCaCertificates(const InfoDictionary& info);
};

} // namespace qv
