#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

namespace qv {

namespace detail {

// Each returns the fault ("is not a Boolean", ...) or nothing when `value` was read into `out`.
std::optional<QString> readJsonValue(const nlohmann::json& value, bool& out);
std::optional<QString> readJsonValue(const nlohmann::json& value, std::int64_t& out);
std::optional<QString> readJsonValue(const nlohmann::json& value, double& out);
std::optional<QString> readJsonValue(const nlohmann::json& value, QString& out);

// A nested record, list or enumeration: through its own reader.
template <typename T>
std::optional<QString> readJsonValue(const nlohmann::json& value, T& out) {
    auto record = fromJson<T>(value);
    if (!record) {
        return QStringLiteral("is unreadable: ") + record.error().description;
    }
    out = std::move(*record);
    return std::nullopt;
}

} // namespace detail

// Reads the fields of one JSON object for a strict reader. The value must be an object; a required
// field must be present, not null and of its type; an optional field may be missing or null, and
// otherwise must be of its type. The first fault is kept and fails the record; unknown keys are
// ignored. Types are checked before every access, so no read throws.
class JsonFieldReader {
public:
    JsonFieldReader(const nlohmann::json& value, const char* record);

    template <typename T>
    void required(const char* key, T& field) {
        const nlohmann::json* value = lookUp(key);
        if (m_error) {
            return;
        }
        if (value == nullptr) {
            fail(key, QStringLiteral("is missing"));
            return;
        }
        if (auto fault = detail::readJsonValue(*value, field)) {
            fail(key, *fault);
        }
    }

    template <typename T>
    void optional(const char* key, std::optional<T>& field) {
        const nlohmann::json* value = lookUp(key);
        if (m_error || value == nullptr) {
            return;
        }
        T read{};
        if (auto fault = detail::readJsonValue(*value, read)) {
            fail(key, *fault);
            return;
        }
        field = std::move(read);
    }

    // The record when every field was read, else the first fault.
    template <typename T>
    std::expected<T, DecodingError> result(T record) const {
        if (m_error) {
            return std::unexpected(DecodingError{*m_error});
        }
        return record;
    }

private:
    // The value under `key`; null when the key is missing or holds JSON null.
    const nlohmann::json* lookUp(const char* key) const;
    void fail(const char* key, const QString& fault);

    const nlohmann::json& m_value;
    const char* m_record;
    std::optional<QString> m_error;
};

} // namespace qv
