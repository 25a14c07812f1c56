#pragma once

#include "Core/Monitoring/Records/RouterIdentity.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace qv {

// Whether the computer is on its home network, judged from the remembered and the current router.
namespace MonitorHomeNetworkRule {

enum class Verdict {
    // The same router as remembered.
    home,
    // Another router.
    away,
    // It cannot be told.
    unsure,
};

// No current router: unsure. Both with a hardware address: home when equal, else away. Remembered
// with one and current without: away when the gateway or both subnets differ, else unsure.
// Remembered without one: away when the gateway or both subnets differ, else home. Texts are
// compared exactly; hardware addresses in their written form.
Verdict verdict(const RouterIdentity& remembered, const std::optional<RouterIdentity>& current);

// Six hexadecimal numbers of at most two digits separated by ":" (empty parts skipped), written as
// two lower-case digits each joined by ":". Absent for anything else, and for the all-zero, the
// locally made 02:00:00:00:00:00 and the broadcast address.
std::optional<QString> normalizedHardwareAddress(QStringView text);

} // namespace MonitorHomeNetworkRule

} // namespace qv
