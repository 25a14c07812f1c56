/*
 * Encodes one state event as "event", then "at" and "power" when present. A power object, when
 * present, always carries its four keys.
 */
#include "Core/Monitoring/Records/MonitorStateRequest.h"

#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorStateRequest& request) {
    JsonFieldWriter writer("MonitorStateRequest");
    writer.put("event", wireString(request.event));
    writer.putIfPresent("at", request.at);
    if (request.power) {
        writer.put("power", toJson(*request.power));
    }
    return std::move(writer).result();
}

} // namespace qv
