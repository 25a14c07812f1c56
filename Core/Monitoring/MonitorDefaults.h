#pragma once

#include <array>
#include <chrono>

namespace qv {

// Fixed values of the monitoring engine.
namespace MonitorDefaults {

// The wait after an upload fails because the service cannot be reached, by the number of failures
// in a row: the first, the second, the third and every later one. The engine adds a random part.
inline constexpr std::array<std::chrono::seconds, 3> failureBackoff{
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120)};

} // namespace MonitorDefaults

} // namespace qv
