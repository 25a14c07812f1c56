/*
 * Reads the service's reply to a delete, with its "deleted" field required; the field reader's
 * result decides between the record and a DecodingError.
 */
#include "Core/Monitoring/MonitorDeleteResponse.h"

#include "Core/Monitoring/JsonFieldReader.h"

namespace qv {

std::expected<MonitorDeleteResponse, DecodingError>
JsonReader<MonitorDeleteResponse>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorDeleteResponse");
    MonitorDeleteResponse response;
    reader.required("deleted", response.deleted);
    return reader.result(response);
}

} // namespace qv
