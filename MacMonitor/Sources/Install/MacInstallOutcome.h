#pragma once

#include <cstdint>
#include <optional>

namespace qv {

// What an install request came to. The raw value is what crosses between the application and the
// install helper.
enum class MacInstallOutcome : std::int64_t {
    // This build was installed (or was already installed) and the installed copy was opened.
    installed = 0,
    // An installed copy of the same or a newer build was opened instead of installing.
    openedInstalled = 1,
    // Nothing usable happened; the message says why.
    failed = 2,
    // An existing copy in an Applications folder could not be replaced; nothing was changed.
    oldCopyInTheWay = 3,
};

// The outcome with that raw value; values outside 0-3 have no outcome.
std::optional<MacInstallOutcome> macInstallOutcome(std::int64_t rawValue);

constexpr std::int64_t rawValue(MacInstallOutcome outcome) {
    return static_cast<std::int64_t>(outcome);
}

} // namespace qv
