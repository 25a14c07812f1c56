/*
 * Decodes the network-quality configuration JSON into an AppleSpeedTestConfig without throwing.
 * Unparsable text, a root that is not an object, a missing or non-text required URL, or a present
 * optional key of the wrong type each yield no config. Each helper reads one key and tells absent
 * or null apart from present with the wrong type.
 */
#include "Core/Diagnostics/AppleSpeedTestConfig.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qv {

namespace {

using Json = nlohmann::json;

// A required text; nothing when missing, null or not a text.
std::optional<QString> requiredText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// An optional text: absent when missing or null; false when present with another type.
bool optionalText(const Json& object, const char* key, std::optional<QString>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    out = QString::fromStdString(found->get_ref<const std::string&>());
    return true;
}

// Accepts signed, unsigned and whole floating values, so 3, 3.0 and -2 all give integers, while
// 3.5, NaN, booleans and text make it return false.
bool optionalInteger(const Json& object, const char* key, std::optional<std::int64_t>& out) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    // nlohmann reports unsigned values as integers too, so they are excluded here and
    // range-checked below, where anything above the std::int64_t maximum fails.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        out = found->get<std::int64_t>();
        return true;
    }
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        out = static_cast<std::int64_t>(value);
        return true;
    }
    if (found->is_number_float()) {
        // A whole number written with a fraction part still reads as that integer.
        const double value = found->get<double>();
        // The ±9.2e18 bounds keep the cast inside the std::int64_t range.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9.2e18 && value <= 9.2e18) {
            out = static_cast<std::int64_t>(value);
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<AppleSpeedTestConfig> AppleSpeedTestConfig::decode(QByteArrayView document) {
    // With exceptions turned off, malformed text gives a discarded value instead of throwing.
    const Json root = Json::parse(document.begin(), document.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    AppleSpeedTestConfig config;
    if (!optionalInteger(root, "version", config.version) ||
        !optionalText(root, "test_endpoint", config.testEndpoint)) {
        return std::nullopt;
    }
    const auto urls = root.find("urls");
    if (urls == root.end() || !urls->is_object()) {
        return std::nullopt;
    }
    const auto download = requiredText(*urls, "large_https_download_url");
    const auto upload = requiredText(*urls, "https_upload_url");
    // The optional small URL is written straight into config; any failure discards the whole
    // config anyway.
    if (!download || !upload ||
        !optionalText(*urls, "small_https_download_url", config.urls.smallHttpsDownloadURL)) {
        return std::nullopt;
    }
    config.urls.largeHttpsDownloadURL = *download;
    config.urls.httpsUploadURL = *upload;
    return config;
}

} // namespace qv
