#pragma once

#include "Platform/BundleLauncher.h"

namespace qv::test {

// Records what it was asked to open; fails with `failure` when set.
class FakeBundleLauncher : public BundleLauncher {
public:
    std::expected<void, int> open(const QString& bundle, const QStringList& arguments) override {
        opened << bundle + u'|' + arguments.join(u'|');
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }

    QStringList opened;
    std::optional<int> failure;
};

} // namespace qv::test
