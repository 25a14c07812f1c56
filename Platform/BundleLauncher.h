#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace qv {

// Opens an application bundle: starts its executable with launch arguments.
class BundleLauncher {
public:
    virtual ~BundleLauncher() = default;

    // Starts the bundle's program (Contents/MacOS/<CFBundleExecutable>) with `arguments`. Fails
    // with a status number when it could not be started.
    virtual std::expected<void, int> open(const QString& bundle, const QStringList& arguments) = 0;
};

// Starts the bundle's program fully detached (own session, no inherited descriptors). A copy
// already running from that bundle decides by itself whether the new one steps aside. A bundle
// given as a path through a folder's descriptor ("/proc/self/fd/<n>/...") is started from there,
// under the path it really has; its program must then be a binary, since a script's interpreter
// would look for it after the descriptor has gone.
class DetachedBundleLauncher : public BundleLauncher {
public:
    std::expected<void, int> open(const QString& bundle, const QStringList& arguments) override;
};

} // namespace qv
