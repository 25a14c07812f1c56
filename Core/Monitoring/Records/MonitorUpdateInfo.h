#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QHashFunctions>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>

namespace qv {

// Update advice for the application.
struct MonitorUpdateInfo {
    enum class Status {
        ok,
        available,
        required,
    };

    Status status = Status::ok;
    // The newest version's text.
    std::optional<QString> latestVersion;
    // Where to get it.
    std::optional<QString> url;

    // The link, when `url` is a valid URL (taken as it stands, untrimmed) whose scheme is https in
    // any case; absent otherwise.
    std::optional<QUrl> webURL() const;

    // Reads advice leniently; never fails. Not an object: `ok` and nothing else. "status" gives
    // `available` or `required` only for exactly those strings, `ok` for anything else;
    // "latestVersion" and "url" count only when they are strings.
    static MonitorUpdateInfo read(const nlohmann::json& value);

    bool operator==(const MonitorUpdateInfo&) const = default;
};

// The lenient reader above; the result always holds a value.
template <>
struct JsonReader<MonitorUpdateInfo> {
    static std::expected<MonitorUpdateInfo, DecodingError> read(const nlohmann::json& value) {
        return MonitorUpdateInfo::read(value);
    }
};

size_t qHash(const MonitorUpdateInfo& info, size_t seed = 0) noexcept;

} // namespace qv

template <>
struct std::hash<qv::MonitorUpdateInfo> {
    std::size_t operator()(const qv::MonitorUpdateInfo& info) const noexcept { return qv::qHash(info); }
};
