/*
 * Builds one JSON object key by key and keeps only the first failure, which is either a double
 * that is not finite or a nested result that failed. Puts made after a failure still go into the
 * object, but result() then returns just that error. Callers can therefore put every field without
 * checking each one and look at the outcome once at the end.
 */
#include "Core/Monitoring/Records/JsonFieldWriter.h"

#include <cmath>
#include <utility>

namespace qv {

JsonFieldWriter::JsonFieldWriter(const char* record)
    : m_record(record) {
}

void JsonFieldWriter::put(const char* key, bool value) {
    m_object[key] = value;
}

void JsonFieldWriter::put(const char* key, std::int64_t value) {
    m_object[key] = value;
}

void JsonFieldWriter::put(const char* key, double value) {
    if (!std::isfinite(value)) {
        if (!m_error) {
            // The message names the record and the key, for example "MonitorReading.delayMs is not
            // a finite number"; a later bad value never replaces it.
            m_error = EncodingError{QString::fromLatin1(m_record) + u'.' + QString::fromLatin1(key) +
                                    QStringLiteral(" is not a finite number")};
        }
        return;
    }
    m_object[key] = value;
}

void JsonFieldWriter::put(const char* key, const QString& value) {
    // toStdString yields UTF-8, which is the form the JSON library stores for strings.
    m_object[key] = value.toStdString();
}

void JsonFieldWriter::put(const char* key, std::string_view wireString) {
    m_object[key] = std::string(wireString);
}

void JsonFieldWriter::putNull(const char* key) {
    m_object[key] = nullptr;
}

void JsonFieldWriter::put(const char* key, std::expected<nlohmann::ordered_json, EncodingError> nested) {
    if (!nested) {
        if (!m_error) {
            m_error = std::move(nested.error());
        }
        return;
    }
    m_object[key] = std::move(*nested);
}

// Qualified for rvalues: the object or the error is moved out, so the writer must not be used
// after this call.
std::expected<nlohmann::ordered_json, EncodingError> JsonFieldWriter::result() && {
    if (m_error) {
        return std::unexpected(std::move(*m_error));
    }
    return std::move(m_object);
}

} // namespace qv
