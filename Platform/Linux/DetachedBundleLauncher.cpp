/*
 * Starts a bundle's program as a detached process, taking the executable's name from the
 * CFBundleExecutable key of Contents/Info.plist and running it from Contents/MacOS.
 */
#include "Platform/BundleLauncher.h"
#include "Platform/DetachedProcess.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <QFileInfo>

#include <cerrno>

namespace qv {

std::expected<void, int> DetachedBundleLauncher::open(const QString& bundle, const QStringList& arguments) {
    const auto info = PropertyListInfoDictionary::load(bundle + QStringLiteral("/Contents/Info.plist"));
    const auto executable = info ? info->text(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    // A name that is missing, empty or contains a slash could point outside Contents/MacOS, so the
    // start fails with ENOEXEC.
    if (!executable || executable->isEmpty() || executable->contains(u'/')) {
        return std::unexpected(ENOEXEC);
    }
    DetachedProcess::Options options;
    // A bundle reached through a folder's descriptor is started under the path it really has.
    if (bundle.startsWith(QStringLiteral("/proc/self/fd/"))) {
        if (const QString real = QFileInfo(bundle).canonicalFilePath(); !real.isEmpty()) {
            // Only argument zero changes to the real path, and the program is still executed
            // through the descriptor path.
            options.name = real + QStringLiteral("/Contents/MacOS/") + *executable;
        }
    }
    return DetachedProcess::start(bundle + QStringLiteral("/Contents/MacOS/") + *executable, arguments,
                                  options);
}

} // namespace qv
