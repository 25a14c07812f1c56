#pragma once

#include "Platform/BundleLauncher.h"

#include <QFileInfo>

namespace qv::test {

// Records what it was asked to open (a bundle reached through a folder's descriptor, as the
// install helper opens copies, by the path it really has); fails with `failure` when set.
class FakeBundleLauncher : public BundleLauncher {
public:
    std::expected<void, int> open(const QString& bundle, const QStringList& arguments) override {
        const QString path = bundle.startsWith(QStringLiteral("/proc/self/fd/"))
                                 ? QFileInfo(bundle).canonicalFilePath()
                                 : bundle;
        opened << path + u'|' + arguments.join(u'|');
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }

    QStringList opened;
    std::optional<int> failure;
};

} // namespace qv::test
