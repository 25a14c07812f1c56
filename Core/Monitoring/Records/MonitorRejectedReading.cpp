/*
 * Decodes one refused reading. index must be an integer, and a whole float such as 2.0 also
 * counts. reason must be a string. takenAt may be missing or null.
 */
#include "Core/Monitoring/Records/MonitorRejectedReading.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"

namespace qv {

std::expected<MonitorRejectedReading, DecodingError>
JsonReader<MonitorRejectedReading>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "MonitorRejectedReading");
    MonitorRejectedReading rejected;
    reader.required("index", rejected.index);
    reader.optional("takenAt", rejected.takenAt);
    reader.required("reason", rejected.reason);
    return reader.result(std::move(rejected));
}

} // namespace qv
