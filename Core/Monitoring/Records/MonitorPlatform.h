#pragma once

#include <string_view>

namespace qv {

// The kind of device that pairs; this program always sends `mac`.
enum class MonitorPlatform {
    iphone,
    ipad,
    mac,
    windows,
    unknown,
};

// "iphone", "ipad", "mac", "windows", "unknown".
std::string_view wireString(MonitorPlatform platform);

} // namespace qv
