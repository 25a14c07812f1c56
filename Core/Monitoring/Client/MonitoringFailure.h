#pragma once

#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Records/JsonCoding.h"

#include <expected>
#include <variant>

namespace qv {

// How a call to the monitoring service fails: the client's own error, or, when a request body
// cannot be written (a number that is not finite), the encoder's error unchanged; nothing is sent
// in that case.
using MonitoringFailure = std::variant<MonitoringAPIError, EncodingError>;

// The answer record of one call, or its failure.
template <typename T>
using MonitoringResult = std::expected<T, MonitoringFailure>;

// The client error inside a failure; null when the failure is an encoding error.
inline const MonitoringAPIError* apiError(const MonitoringFailure& failure) {
    return std::get_if<MonitoringAPIError>(&failure);
}

} // namespace qv
