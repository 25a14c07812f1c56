/*
 * Writes one pairing poll as JSON, putting pairingId first and then deviceSecret, in the order
 * they reach the writer.
 */
#include "Core/Monitoring/Records/PairingPollRequest.h"

#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::expected<nlohmann::ordered_json, EncodingError> toJson(const PairingPollRequest& request) {
    JsonFieldWriter writer("PairingPollRequest");
    writer.put("pairingId", request.pairingId);
    writer.put("deviceSecret", request.deviceSecret);
    return std::move(writer).result();
}

} // namespace qv
