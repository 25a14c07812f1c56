/*
 * Encodes an upload body. The readings list and the power state are encoded by their own toJson,
 * and a failure in either fails the whole request.
 */
#include "Core/Monitoring/Records/MonitorReadingsRequest.h"

#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorReadingsRequest& request) {
    JsonFieldWriter writer("MonitorReadingsRequest");
    writer.put("readings", toJson(request.readings));
    if (request.power) {
        writer.put("power", toJson(*request.power));
    }
    return std::move(writer).result();
}

} // namespace qv
