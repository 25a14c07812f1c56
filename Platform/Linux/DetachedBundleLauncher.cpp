#include "Platform/BundleLauncher.h"
#include "Platform/DetachedProcess.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <cerrno>

namespace qv {

std::expected<void, int> DetachedBundleLauncher::open(const QString& bundle, const QStringList& arguments) {
    const auto info = PropertyListInfoDictionary::load(bundle + QStringLiteral("/Contents/Info.plist"));
    const auto executable = info ? info->text(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    if (!executable || executable->isEmpty() || executable->contains(u'/')) {
        return std::unexpected(ENOEXEC);
    }
    return DetachedProcess::start(bundle + QStringLiteral("/Contents/MacOS/") + *executable, arguments);
}

} // namespace qv
