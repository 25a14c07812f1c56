#include "Core/Monitoring/Records/JsonCoding.h"

namespace qv {

std::expected<nlohmann::json, DecodingError> parseJson(const QByteArray& bytes) {
    try {
        return nlohmann::json::parse(bytes.cbegin(), bytes.cend());
    } catch (const nlohmann::json::parse_error& error) {
        // The library's own message quotes the bytes around the fault; name only the position.
        return std::unexpected(DecodingError{QStringLiteral("malformed JSON at byte %1").arg(error.byte)});
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(DecodingError{QStringLiteral("malformed JSON")});
    }
}

} // namespace qv
