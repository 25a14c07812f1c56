/*
 * Reads update advice from JSON without ever failing, gives its link only when it is an https URL,
 * and hashes every field that the defaulted equality compares. Missing keys and values of the
 * wrong type all fall back to defaults, so any input gives a usable record.
 */
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"

namespace qv {

namespace {

// A missing key and a value that is not a string (a number, null, an object) both read as no text.
// The bytes are read as UTF-8.
std::optional<QString> textOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    const auto& text = found->get_ref<const nlohmann::json::string_t&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether the text is present is hashed along with the text, so an absent value and an empty
// string are hashed from different inputs.
size_t hashOf(const std::optional<QString>& text, size_t seed) {
    return text ? qHashMulti(seed, true, *text) : qHashMulti(seed, false);
}

} // namespace

std::optional<QUrl> MonitorUpdateInfo::webURL() const {
    if (!url) {
        return std::nullopt;
    }
    // Strict mode refuses badly formed text instead of correcting it, so such text gives no link.
    const QUrl link(*url, QUrl::StrictMode);
    // The scheme is lowercased before comparing, so "HTTPS" passes, while "http" or any other
    // scheme gives absent.
    if (!link.isValid() || link.scheme().toLower() != QStringLiteral("https")) {
        return std::nullopt;
    }
    return link;
}

MonitorUpdateInfo MonitorUpdateInfo::read(const nlohmann::json& value) {
    MonitorUpdateInfo info;
    if (!value.is_object()) {
        return info;
    }
    // A missing status, a status that is not a string, or any other string leaves the default
    // `ok`.
    const auto status = value.find("status");
    if (status != value.end() && status->is_string()) {
        const auto& text = status->get_ref<const nlohmann::json::string_t&>();
        if (text == "available") {
            info.status = Status::available;
        } else if (text == "required") {
            info.status = Status::required;
        }
    }
    info.latestVersion = textOf(value, "latestVersion");
    info.url = textOf(value, "url");
    return info;
}

// The seed is threaded through status, then latestVersion, then url, so each field's hash starts
// from the one before.
size_t qHash(const MonitorUpdateInfo& info, size_t seed) noexcept {
    seed = qHashMulti(seed, static_cast<int>(info.status));
    seed = hashOf(info.latestVersion, seed);
    return hashOf(info.url, seed);
}

} // namespace qv
