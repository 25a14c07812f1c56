#pragma once

#include "MacMonitor/Sources/Install/MacInstallHelping.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace qv {

// The application's side of the install helper. Each call starts the helper from the application's
// own bundle with one end of a fresh socket pair as its standard input, sends one request, reads
// one reply and closes. Any failure (no helper, refused, malformed or oversized reply, the time
// limit) gives the call's default answer; a reply after the limit is never read. The helper is not
// stopped at the limit: it finishes its work on its own.
//
// The calls run on the calling thread's event loop and need one.
class MacInstallHelperConnection {
public:
    // The helper inside an application bundle.
    static QString helperExecutable(const QString& appBundle);

    // The path of the installed copy the helper opened; none by default.
    static QCoro::Task<std::optional<QString>>
    openInstalledIfCurrent(QString helper, std::chrono::milliseconds limit = MacInstallHelping::openLimit);

    // The helper's install reply as sent; by default no path, outcome `oldCopyInTheWay`, no message.
    static QCoro::Task<MacInstallHelping::InstallReply>
    install(QString helper, std::chrono::milliseconds limit = MacInstallHelping::installLimit);

    // Whether the disk image holding `sourcePath` was ejected; false by default.
    static QCoro::Task<bool> eject(QString helper, QString sourcePath,
                                   std::chrono::milliseconds limit = MacInstallHelping::ejectLimit);

    // One exchange: the reply's bytes, or none on any failure or at the limit.
    static QCoro::Task<std::optional<QByteArray>> exchange(QString helper, QByteArray request,
                                                           std::chrono::milliseconds limit);
};

} // namespace qv
