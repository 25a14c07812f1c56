/*
 * Classifies one connection reading and converts it to and from JSON. serverState derives down,
 * slow or good from the reachability flags and the measured quality values. toJson and the reader
 * use the same keys in the same order. The writer fails on a double that is not finite. The reader
 * requires takenAt, both reachability flags and onWifi, and accepts the other keys missing or
 * null.
 */
#include "Core/Monitoring/Records/MonitorReading.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"
#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

ConnectionSlotState MonitorReading::serverState() const {
    // Reachability is checked first, so an unreachable router gives down even when every quality
    // value is fine.
    if (!routerReachable || !internetReachable) {
        return ConnectionSlotState::down;
    }
    // Each threshold is inclusive: a delay of 199.9 with a loss of 3.0 is slow because of the
    // loss, while a reading holding only a delay of 150 is good. dnsOk false makes a reading slow;
    // dnsOk absent does not.
    const bool slow = (delayMs && *delayMs >= 200.0) || (lossPercent && *lossPercent >= 3.0) ||
                      (jitterMs && *jitterMs >= 40.0) || (dnsOk && !*dnsOk);
    return slow ? ConnectionSlotState::slow : ConnectionSlotState::good;
}

std::expected<nlohmann::ordered_json, EncodingError> toJson(const MonitorReading& reading) {
    JsonFieldWriter writer("MonitorReading");
    // Required fields are always written, even an empty takenAt; only the optional ones are left
    // out when absent.
    writer.put("takenAt", reading.takenAt);
    writer.put("routerReachable", reading.routerReachable);
    writer.put("internetReachable", reading.internetReachable);
    writer.putIfPresent("delayMs", reading.delayMs);
    writer.putIfPresent("lossPercent", reading.lossPercent);
    writer.putIfPresent("jitterMs", reading.jitterMs);
    writer.putIfPresent("dnsOk", reading.dnsOk);
    writer.putIfPresent("downloadMbps", reading.downloadMbps);
    writer.putIfPresent("uploadMbps", reading.uploadMbps);
    writer.put("onWifi", reading.onWifi);
    writer.putIfPresent("routerDelayMs", reading.routerDelayMs);
    writer.putIfPresent("routerLossPercent", reading.routerLossPercent);
    return std::move(writer).result();
}

// Unknown keys are ignored, so an object carrying extra fields still reads.
std::expected<MonitorReading, DecodingError> JsonReader<MonitorReading>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorReading");
    MonitorReading reading;
    reader.required("takenAt", reading.takenAt);
    reader.required("routerReachable", reading.routerReachable);
    reader.required("internetReachable", reading.internetReachable);
    reader.optional("delayMs", reading.delayMs);
    reader.optional("lossPercent", reading.lossPercent);
    reader.optional("jitterMs", reading.jitterMs);
    reader.optional("dnsOk", reading.dnsOk);
    reader.optional("downloadMbps", reading.downloadMbps);
    reader.optional("uploadMbps", reading.uploadMbps);
    reader.required("onWifi", reading.onWifi);
    reader.optional("routerDelayMs", reading.routerDelayMs);
    reader.optional("routerLossPercent", reading.routerLossPercent);
    return reader.result(std::move(reading));
}

} // namespace qv
