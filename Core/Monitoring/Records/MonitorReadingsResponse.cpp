/*
 * Decodes the service's answer to a readings upload with one strict JsonFieldReader. The two
 * counts, the rejected list, state and wanted are required; the rest may be missing or null. The
 * first fault stops all later reads, and the response is returned only when no fault occurred.
 */
#include "Core/Monitoring/Records/MonitorReadingsResponse.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

namespace qv {

std::expected<MonitorReadingsResponse, DecodingError>
JsonReader<MonitorReadingsResponse>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorReadingsResponse");
    MonitorReadingsResponse response;
    reader.required("accepted", response.accepted);
    reader.required("duplicates", response.duplicates);
    // An empty array is accepted, but a missing key or a null fails, because the key is required.
    reader.required("rejected", response.rejected);
    reader.optional("monitorId", response.monitorId);
    reader.required("state", response.state);
    reader.required("wanted", response.wanted);
    reader.optional("alerting", response.alerting);
    reader.optional("reason", response.reason);
    reader.optional("sendEverySeconds", response.sendEverySeconds);
    reader.optional("relearnHomeNetwork", response.relearnHomeNetwork);
    reader.optional("update", response.update);
    // retryAfterSeconds is read as a double, so an integer such as 30 is accepted as 30.0.
    reader.optional("retryAfterSeconds", response.retryAfterSeconds);
    reader.optional("checkNow", response.checkNow);
    return reader.result(std::move(response));
}

} // namespace qv
