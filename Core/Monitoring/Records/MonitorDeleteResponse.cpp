/*
 * Reads the answer to a removal strictly. The value must be an object whose "deleted" key holds a
 * Boolean; anything else gives a DecodingError naming the fault.
 */
#include "Core/Monitoring/Records/MonitorDeleteResponse.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

namespace qv {

std::expected<MonitorDeleteResponse, DecodingError>
JsonReader<MonitorDeleteResponse>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorDeleteResponse");
    MonitorDeleteResponse response;
    reader.required("deleted", response.deleted);
    return reader.result(response);
}

} // namespace qv
