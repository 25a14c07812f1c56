/*
 * Writes a router identity as JSON and reads it back, using the same three keys for both. Only
 * gateway is required either way.
 */
#include "Core/Monitoring/Records/RouterIdentity.h"

#include "Core/Monitoring/Records/JsonFieldReader.h"
#include "Core/Monitoring/Records/JsonFieldWriter.h"

namespace qv {

std::expected<nlohmann::ordered_json, EncodingError> toJson(const RouterIdentity& identity) {
    JsonFieldWriter writer("RouterIdentity");
    // Gateway is always written; subnet and hardwareAddress are written only when present.
    writer.put("gateway", identity.gateway);
    writer.putIfPresent("subnet", identity.subnet);
    writer.putIfPresent("hardwareAddress", identity.hardwareAddress);
    return std::move(writer).result();
}

std::expected<RouterIdentity, DecodingError> JsonReader<RouterIdentity>::read(const nlohmann::json& value) {
    JsonFieldReader reader(value, "RouterIdentity");
    RouterIdentity identity;
    // The gateway must be text, but this reader does not check that it is a dotted IPv4 address.
    reader.required("gateway", identity.gateway);
    reader.optional("subnet", identity.subnet);
    reader.optional("hardwareAddress", identity.hardwareAddress);
    return reader.result(std::move(identity));
}

} // namespace qv
