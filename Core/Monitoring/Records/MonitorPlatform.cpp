/*
 * Maps each platform to the lowercase string sent on the wire.
 */
#include "Core/Monitoring/Records/MonitorPlatform.h"

namespace qv {

std::string_view wireString(MonitorPlatform platform) {
    switch (platform) {
    case MonitorPlatform::iphone:
        return "iphone";
    case MonitorPlatform::ipad:
        return "ipad";
    case MonitorPlatform::mac:
        return "mac";
    case MonitorPlatform::windows:
        return "windows";
    case MonitorPlatform::unknown:
        return "unknown";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; it falls
    // back to "unknown".
    return "unknown";
}

} // namespace qv
