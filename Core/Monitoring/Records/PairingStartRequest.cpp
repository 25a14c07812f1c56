/*
 * Writes the body that starts a pairing: the name, the platform as its wire string, appVersion
 * only when present, and then deviceSecret.
 */
#include "Core/Monitoring/Records/PairingStartRequest.h"

#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::expected<nlohmann::ordered_json, EncodingError> toJson(const PairingStartRequest& request) {
    JsonFieldWriter writer("PairingStartRequest");
    writer.put("name", request.name);
    writer.put("platform", wireString(request.platform));
    writer.putIfPresent("appVersion", request.appVersion);
    writer.put("deviceSecret", request.deviceSecret);
    return std::move(writer).result();
}

} // namespace qv
