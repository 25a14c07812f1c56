/*
 * Reads at most 64 bytes and compares the trimmed text with "low-power".
 */
#include "Platform/Linux/PlatformProfile.h"

#include <QFile>

namespace qv {

bool isLowPowerPlatformProfile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.read(64).trimmed() == "low-power";
}

} // namespace qv
