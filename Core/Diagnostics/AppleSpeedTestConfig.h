#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// The transfer addresses of the network-quality service's configuration document.
struct AppleSpeedTestURLs {
    QString largeHttpsDownloadURL;
    QString httpsUploadURL;
    std::optional<QString> smallHttpsDownloadURL;
};

// The network-quality service's configuration document. Keys the document carries beyond these
// are ignored.
struct AppleSpeedTestConfig {
    std::optional<std::int64_t> version;
    AppleSpeedTestURLs urls;
    std::optional<QString> testEndpoint;

    // Reads the document: an object with "urls" holding "large_https_download_url" and
    // "https_upload_url" as texts; "version" (integer), "test_endpoint" and
    // "small_https_download_url" (texts) may be absent or null, but a present one of another type
    // makes the document invalid, as does text that is not JSON.
    static std::optional<AppleSpeedTestConfig> decode(QByteArrayView document);
};

} // namespace qv
