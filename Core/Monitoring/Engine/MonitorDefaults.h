#pragma once

#include <QtGlobal>

#include <array>
#include <chrono>

namespace qv {

// Fixed values of the monitoring engine.
namespace MonitorDefaults {

// The wait after an upload fails because the service cannot be reached, by the number of failures
// in a row: the first, the second, the third and every later one. The engine adds a random part.
inline constexpr std::array<std::chrono::seconds, 3> failureBackoff{
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120)};

// The router's TCP ports tried when it does not answer pings, in this order.
inline constexpr std::array<quint16, 3> routerPorts{80, 443, 53};

} // namespace MonitorDefaults

} // namespace qv
