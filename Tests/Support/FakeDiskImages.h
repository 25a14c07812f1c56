/*
 * Fakes volume lookup, the disk-image mount list and detaching, all driven by public fields the
 * test fills.
 */
#pragma once

#include "Platform/DiskImages.h"

#include <QMap>

#include <functional>

namespace qv::test {

// Volumes by path prefix, a set of disk-image mount points, and a scripted detach.
class FakeDiskImages : public DiskImages {
public:
    std::optional<Volume> volumeOf(const QString& path) override {
        std::optional<Volume> best;
        for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
            // The longest matching prefix wins. With "/" and "/Volumes/A" listed, "/Volumes/A/x"
            // maps to "/Volumes/A", while "/Volumes/AB" falls back to "/".
            if ((path == it.key() || path.startsWith(it.key() + u'/') || it.key() == u"/") &&
                (!best || it.key().size() > best->mountPoint.size())) {
                best = Volume{it.key(), it.value()};
            }
        }
        return best;
    }
    QSet<QString> mountPoints() override { return images; }
    int detach(const QString& mountPoint) override {
        detached << mountPoint;
        // The attempt passed is the running count of detaches across all mount points. With no
        // script, every detach returns 0.
        return detachStatus ? detachStatus(static_cast<int>(detached.size())) : 0;
    }

    QMap<QString, bool> volumes; // mount point -> read-only
    QSet<QString> images;
    std::function<int(int attempt)> detachStatus;
    QStringList detached;
};

} // namespace qv::test
