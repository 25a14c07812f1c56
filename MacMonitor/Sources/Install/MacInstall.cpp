/*
 * Links the application to the install helper inside its own bundle. It decides once whether this
 * copy runs in place, and finds the helper's path from the bundle. Each request's time limit is
 * turned from seconds into milliseconds before it is passed to `MacInstallHelperConnection`. Every
 * request has two forms: one finds the helper itself, and one takes it explicitly. An empty helper
 * path gives the request's default answer without starting any process.
 */
#include "MacMonitor/Sources/Install/MacInstall.h"

#include "MacMonitor/Sources/Install/MacInstallHelperConnection.h"
#include "MacMonitor/Sources/Services/MacLaunchAgent.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "Platform/MainBundle.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv {

namespace {

// Longer limits are cut to this.
constexpr double longestLimitSeconds = 1.0e6;

std::chrono::milliseconds limitOf(double seconds) {
    // The negated comparison also catches NaN, as well as zero and negative values, and gives a
    // zero limit for all of them.
    if (!(seconds > 0)) {
        return std::chrono::milliseconds::zero();
    }
    // Example: 2.5 s gives 2500 ms. 5.0e6 s is cut to 1.0e6 s, which gives 1000000000 ms. 0.0004 s
    // rounds to 0 ms.
    return std::chrono::milliseconds(std::llround(std::min(seconds, longestLimitSeconds) * 1000.0));
}

} // namespace

MacInstallPlan::Decision MacInstall::decisionFor(bool isAgentInstance, const QString& bundlePath,
                                                 const QString& home) {
    // The login copy always runs where it is, wherever its bundle lies.
    if (isAgentInstance || MacInstallPlan::isInstalled(bundlePath, home)) {
        return MacInstallPlan::Decision::runHere;
    }
    return MacInstallPlan::Decision::install;
}

MacInstallPlan::Decision MacInstall::decision() {
    // A function-local static is initialised exactly once, even with callers on several threads.
    // Later moves of the bundle do not change the answer.
    static const MacInstallPlan::Decision decided =
        decisionFor(MacLaunchAgent::isAgentInstance(), bundlePath(), MacInstallPlan::homeDirectory());
    return decided;
}

bool MacInstall::isInstalled() {
    return MacInstallPlan::isInstalled(bundlePath(), MacInstallPlan::homeDirectory());
}

QString MacInstall::bundlePath() {
    // No bundle gives an empty string, and every caller below treats that as no helper.
    return MainBundle::path().value_or(QString());
}

QString MacInstall::helper() {
    const QString bundle = bundlePath();
    return bundle.isEmpty() ? QString() : MacInstallHelperConnection::helperExecutable(bundle);
}

QCoro::Task<std::optional<QString>> MacInstall::openInstalledIfCurrent(double timeoutSeconds) {
    return openInstalledIfCurrent(helper(), timeoutSeconds);
}

QCoro::Task<std::optional<QString>> MacInstall::openInstalledIfCurrent(QString helper,
                                                                       double timeoutSeconds) {
    // No helper: the answer is "none" at once, without starting anything.
    if (helper.isEmpty()) {
        co_return std::nullopt;
    }
    co_return co_await MacInstallHelperConnection::openInstalledIfCurrent(std::move(helper),
                                                                          limitOf(timeoutSeconds));
}

QCoro::Task<MacInstallModel::Result> MacInstall::install(double timeoutSeconds) {
    return install(helper(), timeoutSeconds);
}

QCoro::Task<MacInstallModel::Result> MacInstall::install(QString helper, double timeoutSeconds) {
    // No helper gives `timedOut()` at once, without starting anything.
    if (helper.isEmpty()) {
        co_return MacInstallModel::timedOut();
    }
    co_return resultOf(
        co_await MacInstallHelperConnection::install(std::move(helper), limitOf(timeoutSeconds)));
}

MacInstallModel::Result MacInstall::resultOf(const MacInstallHelping::InstallReply& reply) {
    if (reply.message) {
        // The helper's message names paths and what failed; it is data, never a format.
        MacLifecycleLog::note(QStringLiteral("Quorvale install: ") + *reply.message);
    }
    // The reply carries the outcome as a raw number. Any number `macInstallOutcome` does not know
    // counts as `failed`. The path is passed on as the helper gave it.
    return {macInstallOutcome(reply.outcome).value_or(MacInstallOutcome::failed), reply.path};
}

QCoro::Task<> MacInstall::ejectSourceIfAsked(double timeoutSeconds) {
    co_await ejectSourceIfAsked(helper(), QCoreApplication::arguments(), timeoutSeconds);
}

QCoro::Task<bool> MacInstall::ejectSourceIfAsked(QString helper, QStringList arguments,
                                                 double timeoutSeconds) {
    // `installedFrom` reads the source from the launch options. Without a source, or without a
    // helper, nothing is started.
    const auto source = MacInstallPlan::installedFrom(arguments);
    if (!source || helper.isEmpty()) {
        co_return false;
    }
    // The helper's answer is ignored. True only means the helper was asked.
    co_await MacInstallHelperConnection::eject(std::move(helper), *source, limitOf(timeoutSeconds));
    co_return true;
}

} // namespace qv
