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
// limit) gives the call's default answer, except that an install the helper refused (it closed
// the connection without answering) is the plain install failure; a reply after the limit is never
// read. The helper is not stopped at the limit: it finishes its work on its own, but opens nothing
// for a caller that has given up.
//
// The calls run on the calling thread's event loop and need one.
class MacInstallHelperConnection {
public:
    // The helper inside an application bundle.
    static QString helperExecutable(const QString& appBundle);

    // The path of the installed copy the helper opened; none by default.
    static QCoro::Task<std::optional<QString>>
    openInstalledIfCurrent(QString helper, std::chrono::milliseconds limit = MacInstallHelping::openLimit);

    // The helper's install reply as sent; by default no path, outcome `oldCopyInTheWay`, no message;
    // when the helper refused the caller, no path, outcome `failed`, no message.
    static QCoro::Task<MacInstallHelping::InstallReply>
    install(QString helper, std::chrono::milliseconds limit = MacInstallHelping::installLimit);

    // Whether the disk image holding `sourcePath` was ejected; false by default.
    static QCoro::Task<bool> eject(QString helper, QString sourcePath,
                                   std::chrono::milliseconds limit = MacInstallHelping::ejectLimit);

    // Why an exchange brought no reply.
    enum class NoReply {
        failed,  // the helper could not be started or reached, or its reply was unusable
        refused, // the helper closed the connection without a word
        late,    // the time limit passed
    };

    // What one exchange brought: the reply's bytes, or why there are none.
    struct Exchanged {
        std::optional<QByteArray> reply;
        NoReply noReply = NoReply::failed;
    };

    static QCoro::Task<Exchanged> exchange(QString helper, QByteArray request,
                                           std::chrono::milliseconds limit);
};

} // namespace qv
