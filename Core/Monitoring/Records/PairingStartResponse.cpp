/*
 * Reads the answer that starts a pairing. pairingId, code and expiresAt are required, and
 * pollEverySeconds may be missing.
 */
#include "Core/Monitoring/Records/PairingStartResponse.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

namespace qv {

std::expected<PairingStartResponse, DecodingError>
JsonReader<PairingStartResponse>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "PairingStartResponse");
    PairingStartResponse response;
    reader.required("pairingId", response.pairingId);
    reader.required("code", response.code);
    // expiresAt is kept as text, and this reader does not check that it is a valid time.
    reader.required("expiresAt", response.expiresAt);
    reader.optional("pollEverySeconds", response.pollEverySeconds);
    return reader.result(std::move(response));
}

} // namespace qv
