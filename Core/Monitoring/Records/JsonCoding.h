#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <expected>
#include <utility>
#include <vector>

namespace qv {

// Why a record could not be written: a number field held a value that is not finite.
struct EncodingError {
    QString description;

    bool operator==(const EncodingError&) const = default;
};

// Why a JSON value could not be read as a record. The description names the record, the field and
// the kind of fault; it never quotes bytes of the input.
struct DecodingError {
    QString description;

    bool operator==(const DecodingError&) const = default;
};

// The reader of one record type. Each read record specializes it next to its declaration.
template <typename T>
struct JsonReader;

// Reads a record out of a parsed JSON value. Never throws.
template <typename T>
std::expected<T, DecodingError> fromJson(const nlohmann::json& value) {
    return JsonReader<T>::read(value);
}

// A JSON array of records; one element that cannot be read fails the whole list.
template <typename T>
struct JsonReader<std::vector<T>> {
    static std::expected<std::vector<T>, DecodingError> read(const nlohmann::json& value) {
        if (!value.is_array()) {
            return std::unexpected(DecodingError{QStringLiteral("expected a list")});
        }
        std::vector<T> records;
        records.reserve(value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            auto record = fromJson<T>(value[index]);
            if (!record) {
                return std::unexpected(
                    DecodingError{QStringLiteral("[%1] %2").arg(index).arg(record.error().description)});
            }
            records.push_back(std::move(*record));
        }
        return records;
    }
};

// A JSON array of written records, in the order given; fails when one element fails.
template <typename T>
auto toJson(const std::vector<T>& records) -> std::expected<nlohmann::ordered_json, EncodingError> {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const T& record : records) {
        auto element = toJson(record);
        if (!element) {
            return std::unexpected(element.error());
        }
        list.push_back(std::move(*element));
    }
    return list;
}

// Compact JSON text (UTF-8, no white space, keys in the record's order) of a written record.
template <typename T>
std::expected<QByteArray, EncodingError> encode(const T& record) {
    auto json = toJson(record);
    if (!json) {
        return std::unexpected(json.error());
    }
    // Text fields come from QString and are valid UTF-8; replacing keeps dump() from throwing anyway.
    const std::string text = json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Parses JSON bytes; malformed JSON (including invalid UTF-8) is an error value, never an exception.
std::expected<nlohmann::json, DecodingError> parseJson(const QByteArray& bytes);

// Reads a record (or a std::vector of records) out of JSON bytes.
template <typename T>
std::expected<T, DecodingError> decode(const QByteArray& bytes) {
    auto json = parseJson(bytes);
    if (!json) {
        return std::unexpected(json.error());
    }
    return fromJson<T>(*json);
}

} // namespace qv
