/*
 * Validates build settings from the application's info dictionary and caches them. Each `checked…`
 * function is pure and returns either the value or a message. Each accessor runs its check once
 * into a function-local static and ends the process on a message. `checkedBaseURL` and
 * `checkedExtraCaFile` each run the environment check again, so either can be called alone.
 */
#include "Core/Networking/NetworkConfig.h"

#include "Platform/MainBundle.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace qv {

namespace {

// Ends the process at once: nothing is retried and nothing is saved.
[[noreturn]] void stop(const QString& message, std::source_location where = std::source_location::current()) {
    // The default argument is evaluated at the call site, so the file and line printed are those
    // of the accessor that called `stop`.
    std::fprintf(stderr, "%s:%u: Fatal error: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 message.toUtf8().constData());
    // `std::abort` runs no exit handlers and gives no guarantee that stdio buffers are written, so
    // the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

} // namespace

const QUrl& NetworkConfig::baseURL() {
    // A function-local static is initialised once even when several threads call first, and
    // because `stop` never returns, no half-made value can be kept.
    static const QUrl url = [] {
        auto checked = checkedBaseURL(MainBundle::infoDictionary(), stagingHost());
        if (!checked) {
            stop(checked.error());
        }
        return *checked;
    }();
    return url;
}

const QString& NetworkConfig::appEnvironment() {
    static const QString environment = [] {
        auto checked = checkedAppEnvironment(MainBundle::infoDictionary());
        if (!checked) {
            stop(checked.error());
        }
        return *checked;
    }();
    return environment;
}

const QList<QSslCertificate>& NetworkConfig::extraCaCertificates() {
    static const QList<QSslCertificate> certificates = [] {
        auto checked = checkedExtraCaCertificates(MainBundle::infoDictionary());
        if (!checked) {
            stop(checked.error());
        }
        return *checked;
    }();
    return certificates;
}

QString NetworkConfig::stagingHost() {
    return QStringLiteral(QV_STAGING_HOST);
}

std::expected<QString, QString> NetworkConfig::checkedAppEnvironment(const InfoDictionary& info) {
    const auto text = info.text(QStringLiteral("APP_ENVIRONMENT"));
    if (!text) {
        return std::unexpected(QStringLiteral(
            "APP_ENVIRONMENT is missing from Info.plist. Ensure the correct .xcconfig is assigned."));
    }
    // Blanks and case are dropped before the comparison, so " Staging " is accepted and returned
    // as "staging"; the error message shows the normalised text.
    const QString environment = text->trimmed().toLower();
    if (environment == QStringLiteral("staging") || environment == QStringLiteral("production")) {
        return environment;
    }
    return std::unexpected(QStringLiteral("Invalid APP_ENVIRONMENT '") + environment +
                           QStringLiteral("'. Expected 'staging' or 'production'."));
}

std::expected<QUrl, QString> NetworkConfig::checkedBaseURL(const InfoDictionary& info,
                                                           QStringView stagingHost) {
    const auto text = info.text(QStringLiteral("API_BASE_URL"));
    if (!text) {
        return std::unexpected(QStringLiteral(
            "API_BASE_URL is missing from Info.plist. Ensure the correct .xcconfig is assigned."));
    }
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        return std::unexpected(QStringLiteral("API_BASE_URL is empty."));
    }
    // In strict mode, bad characters make the URL invalid instead of being repaired.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::unexpected(QStringLiteral("API_BASE_URL is not a valid URL: '") + trimmed + u'\'');
    }
    if (url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty()) {
        return std::unexpected(QStringLiteral("API_BASE_URL must be a valid HTTPS URL: '") + trimmed + u'\'');
    }
    // The environment is checked only after the address's own faults, which gives the documented
    // order of messages.
    const auto environment = checkedAppEnvironment(info);
    if (!environment) {
        return std::unexpected(environment.error());
    }
    // The hosts are compared without regard to case, and the port is ignored, so the staging host
    // on any port is refused.
    if (*environment == QStringLiteral("production") &&
        url.host().toLower() == stagingHost.toString().toLower()) {
        return std::unexpected(
            QStringLiteral("Production configuration cannot point to the staging host: '") + trimmed +
            QStringLiteral("'. Update Production.xcconfig with the approved production domain."));
    }
    return url;
}

std::expected<std::optional<QString>, QString> NetworkConfig::checkedExtraCaFile(const InfoDictionary& info) {
    // A missing key and a blank value both give an empty path, which means no extra file.
    const QString path = info.text(QStringLiteral("EXTRA_CA_FILE")).value_or(QString()).trimmed();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const auto environment = checkedAppEnvironment(info);
    if (!environment) {
        return std::unexpected(environment.error());
    }
    // After the check above, the environment can only be "staging" or "production", so this
    // refuses production.
    if (*environment != QStringLiteral("staging")) {
        return std::unexpected(QStringLiteral("EXTRA_CA_FILE is set in a production build: '") + path +
                               QStringLiteral("'. Only staging builds may trust an extra certificate "
                                              "authority; leave QV_EXTRA_CA_FILE empty."));
    }
    if (!QDir::isAbsolutePath(path)) {
        return std::unexpected(QStringLiteral("EXTRA_CA_FILE must be an absolute path: '") + path + u'\'');
    }
    return path;
}

std::expected<QList<QSslCertificate>, QString>
NetworkConfig::checkedExtraCaCertificates(const InfoDictionary& info) {
    const auto path = checkedExtraCaFile(info);
    if (!path) {
        return std::unexpected(path.error());
    }
    // When no file is named, the result is an empty list, which is not a fault.
    if (!*path) {
        return QList<QSslCertificate>();
    }
    QFile file(**path);
    // A certificate file is small; more than this is no certificate file.
    constexpr qint64 limit = 1024 * 1024;
    QList<QSslCertificate> certificates;
    // A file that cannot be opened or is over the limit leaves `certificates` empty, so it fails
    // with the same message as a file holding no PEM certificate.
    if (file.open(QIODevice::ReadOnly) && file.size() <= limit) {
        // Only as much as the file holds: a buffer of the limit's size is a megabyte taken for
        // nothing, and once freed it leads the allocator to keep later large buffers in the heap.
        certificates = QSslCertificate::fromData(file.read(file.size()), QSsl::Pem);
    }
    if (certificates.isEmpty()) {
        return std::unexpected(QStringLiteral("EXTRA_CA_FILE holds no readable PEM certificate: '") + **path +
                               u'\'');
    }
    return certificates;
}

} // namespace qv
