/*
 * Decodes a device status answer through one JsonFieldReader. Only "state" and "wanted" are
 * required; every other key may be missing or null. Once a fault is kept, the reader skips every
 * later field, so the order of these calls decides which fault is reported.
 */
#include "Core/Monitoring/Records/MonitorDeviceStatus.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

namespace qv {

std::expected<MonitorDeviceStatus, DecodingError>
JsonReader<MonitorDeviceStatus>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorDeviceStatus");
    MonitorDeviceStatus status;
    reader.optional("monitorId", status.monitorId);
    reader.optional("name", status.name);
    // This goes through JsonReader<MonitorState>, so a string naming no known state becomes
    // unknown instead of a fault; only a value that is not a string fails.
    reader.required("state", status.state);
    reader.required("wanted", status.wanted);
    reader.optional("alerting", status.alerting);
    reader.optional("reason", status.reason);
    reader.optional("sendEverySeconds", status.sendEverySeconds);
    reader.optional("maxBatchSize", status.maxBatchSize);
    reader.optional("relearnHomeNetwork", status.relearnHomeNetwork);
    reader.optional("placeName", status.placeName);
    reader.optional("update", status.update);
    reader.optional("backlogBatchSize", status.backlogBatchSize);
    reader.optional("checkNow", status.checkNow);
    return reader.result(std::move(status));
}

} // namespace qv
