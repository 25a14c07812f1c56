#pragma once

#include <QString>

namespace qv {

// The kernel's platform profile (ACPI platform_profile), the one low-power setting a process can
// read on its own, without a daemon: true when it is "low-power". A machine without the file, or a
// file that cannot be read, is not in low-power mode. Safe from any thread.
bool isLowPowerPlatformProfile(const QString& path = QStringLiteral("/sys/firmware/acpi/platform_profile"));

} // namespace qv
