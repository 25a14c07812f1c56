#include "Core/Monitoring/Records/JsonFieldReader.h"

#include <cmath>
#include <limits>

namespace qv {

namespace detail {

std::optional<QString> readJsonValue(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) {
        return QStringLiteral("is not a Boolean");
    }
    out = value.get<bool>();
    return std::nullopt;
}

std::optional<QString> readJsonValue(const nlohmann::json& value, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return QStringLiteral("is out of the integer range");
        }
        out = static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // A number written with a fraction or exponent counts when it is exactly a whole number in
        // range (5.0, 1e2); 5.5 does not. An integer literal beyond the signed 64-bit range also
        // arrives here, rounded: below the range it may round to exactly -2^63, so that value is
        // refused too (-2^63 itself still reads when written as an integer).
        const double number = value.get<double>();
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(number) || std::trunc(number) != number || number <= -limit || number >= limit) {
            return QStringLiteral("is not an integer");
        }
        out = static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    return QStringLiteral("is not an integer");
}

std::optional<QString> readJsonValue(const nlohmann::json& value, double& out) {
    if (!value.is_number()) {
        return QStringLiteral("is not a number");
    }
    out = value.get<double>();
    return std::nullopt;
}

std::optional<QString> readJsonValue(const nlohmann::json& value, QString& out) {
    if (!value.is_string()) {
        return QStringLiteral("is not a string");
    }
    // A value built in memory may hold invalid UTF-8; fromUtf8 replaces it instead of failing.
    const auto& text = value.get_ref<const nlohmann::json::string_t&>();
    out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return std::nullopt;
}

} // namespace detail

JsonFieldReader::JsonFieldReader(const nlohmann::json& value, const char* record)
    : m_value(value)
    , m_record(record) {
    if (!m_value.is_object()) {
        m_error = QString::fromLatin1(m_record) + QStringLiteral(" is not an object");
    }
}

const nlohmann::json* JsonFieldReader::lookUp(const char* key) const {
    if (m_error) {
        return nullptr;
    }
    const auto found = m_value.find(key);
    if (found == m_value.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void JsonFieldReader::fail(const char* key, const QString& fault) {
    m_error = QString::fromLatin1(m_record) + u'.' + QString::fromLatin1(key) + u' ' + fault;
}

} // namespace qv
