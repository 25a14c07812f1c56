/*
 * Maps a raw value from the wire back to an outcome; the cases mirror the enum's values, and any
 * other number, negatives included, gives none.
 */
#include "MacMonitor/Sources/Install/MacInstallOutcome.h"

namespace qv {

std::optional<MacInstallOutcome> macInstallOutcome(std::int64_t rawValue) {
    switch (rawValue) {
    case 0:
        return MacInstallOutcome::installed;
    case 1:
        return MacInstallOutcome::openedInstalled;
    case 2:
        return MacInstallOutcome::failed;
    case 3:
        return MacInstallOutcome::oldCopyInTheWay;
    default:
        return std::nullopt;
    }
}

} // namespace qv
