/*
 * Converts monitor states to and from wire strings through one table, so both directions use the
 * same pairs. Each lookup is a linear scan over the seven entries.
 */
#include "Core/Monitoring/Records/MonitorState.h"

#include <array>
#include <utility>

namespace qv {

namespace {

// An enumerator without a row here would be written as "unknown" and could never be read back.
constexpr std::array<std::pair<MonitorState, std::string_view>, 7> wireStrings{{
    {MonitorState::pending, "pending"},
    {MonitorState::active, "active"},
    {MonitorState::sleeping, "sleeping"},
    {MonitorState::shuttingDown, "shutting_down"},
    {MonitorState::away, "away"},
    {MonitorState::revoked, "revoked"},
    {MonitorState::unknown, "unknown"},
}};

} // namespace

std::string_view wireString(MonitorState state) {
    for (const auto& [known, text] : wireStrings) {
        if (known == state) {
            return text;
        }
    }
    return "unknown";
}

MonitorState monitorStateFromWireString(std::string_view text) {
    for (const auto& [known, wire] : wireStrings) {
        if (wire == text) {
            return known;
        }
    }
    return MonitorState::unknown;
}

std::expected<MonitorState, DecodingError> JsonReader<MonitorState>::read(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::unexpected(DecodingError{QStringLiteral("MonitorState is not a string")});
    }
    // A string naming no state, such as "Active" with a capital letter, becomes unknown instead of
    // failing.
    return monitorStateFromWireString(value.get_ref<const nlohmann::json::string_t&>());
}

} // namespace qv
