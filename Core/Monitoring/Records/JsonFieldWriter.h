#pragma once

#include "Core/Monitoring/Records/JsonCoding.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qv {

// Builds one JSON object for a writer, keys in the order they are put. A number that is not finite
// fails the whole object (the encoding library would silently write it as null).
class JsonFieldWriter {
public:
    explicit JsonFieldWriter(const char* record);

    void put(const char* key, bool value);
    void put(const char* key, std::int64_t value);
    void put(const char* key, double value);
    void put(const char* key, const QString& value);
    void put(const char* key, std::string_view wireString);
    void putNull(const char* key);
    // A nested record's result; its failure fails this object.
    void put(const char* key, std::expected<nlohmann::ordered_json, EncodingError> nested);

    // Leaves the key out when the value is absent.
    template <typename T>
    void putIfPresent(const char* key, const std::optional<T>& value) {
        if (value) {
            put(key, *value);
        }
    }

    std::expected<nlohmann::ordered_json, EncodingError> result() &&;

private:
    nlohmann::ordered_json m_object = nlohmann::ordered_json::object();
    const char* m_record;
    std::optional<EncodingError> m_error;
};

} // namespace qv
