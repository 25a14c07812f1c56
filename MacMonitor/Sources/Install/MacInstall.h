#pragma once

#include "MacMonitor/Sources/Install/MacInstallHelping.h"
#include "MacMonitor/Sources/Install/MacInstallModel.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace qv {

// The application's side of installing: whether this copy runs where it is or offers to install
// itself, and the three time-limited requests to the install helper of this copy's bundle. Each
// request starts the helper afresh and waits at most its time limit; a helper that is missing,
// refuses, answers garbage or does not answer in time gives the request's default answer.
class MacInstall {
public:
    MacInstall() = delete;

    // `runHere` for the login copy and for a copy inside an Applications folder, else `install`.
    // Decided on first use (from any thread) and then fixed for the life of the process.
    static MacInstallPlan::Decision decision();
    static MacInstallPlan::Decision decisionFor(bool isAgentInstance, const QString& bundlePath,
                                                const QString& home);
    // Whether this copy's bundle lies inside an Applications folder, asked anew each time.
    static bool isInstalled();

    // This copy's bundle folder; empty outside a bundle.
    static QString bundlePath();
    // The install helper of this copy's bundle; empty outside a bundle.
    static QString helper();

    // The installed copy of the same or a newer build the helper opened; none by default.
    static QCoro::Task<std::optional<QString>> openInstalledIfCurrent(double timeoutSeconds);
    static QCoro::Task<std::optional<QString>> openInstalledIfCurrent(QString helper, double timeoutSeconds);

    // Installs and opens this application; by default `oldCopyInTheWay` without a path. A message
    // in the reply goes to the log as "Quorvale install: <message>"; an outcome number outside the
    // known ones counts as `failed`.
    static QCoro::Task<MacInstallModel::Result> install(double timeoutSeconds);
    static QCoro::Task<MacInstallModel::Result> install(QString helper, double timeoutSeconds);
    static MacInstallModel::Result resultOf(const MacInstallHelping::InstallReply& reply);

    // Asks the helper to eject the disk image this copy was installed from, when the launch
    // options name one ("--qv-installed-from"); without one it returns at once and starts nothing.
    // Whether it was ejected is not reported.
    static QCoro::Task<> ejectSourceIfAsked(double timeoutSeconds);
    // The same for explicit launch options; returns whether the helper was asked at all.
    static QCoro::Task<bool> ejectSourceIfAsked(QString helper, QStringList arguments, double timeoutSeconds);
};

} // namespace qv
