/*
 * Runs one install request at a time for the install window: installAndOpen marks the state
 * installing, waits for the run step under a limit through atMost, then calls the leave action on
 * success or records the failed outcome. showApplications points the file browser at the installed
 * copy.
 */
#include "MacMonitor/Sources/Install/MacInstallModel.h"

#include "Core/Async/LiveMonitorScheduler.h"
#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Controller/MacWait.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Install/MacInstall.h"
#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacProcessExit.h"
#include "Platform/FileBrowser.h"

#include <QFileInfo>
#include <QPointer>

namespace qv {

// A null scheduler is replaced by the live one, so m_scheduler is never null when atMost
// dereferences it.
MacInstallModel::MacInstallModel(std::shared_ptr<MonitorScheduler> scheduler, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler ? std::move(scheduler) : std::make_shared<LiveMonitorScheduler>())
    , m_run([] { return MacInstall::install(installTimeoutSeconds); })
    , m_leave([] {
        MacLifecycleLog::note(QStringLiteral("install copy: done, this copy leaves"));
        MacProcessExit::exitNow(0);
    }) {
}

void MacInstallModel::installAndOpen() {
    if (m_state->kind() == State::Kind::installing) {
        return;
    }
    m_state.set(State::installing());
    // The QPointer lets the coroutine notice that the model was destroyed during the wait; the
    // copied scheduler, limit and run keep this request unaffected by later setters.
    startTask([model = QPointer<MacInstallModel>(this), scheduler = m_scheduler, limit = m_limit,
               run = m_run]() -> QCoro::Task<> {
        const Result result = co_await atMost(scheduler, limit, run);
        if (!model) {
            co_return;
        }
        if (result.outcome == MacInstallOutcome::installed ||
            result.outcome == MacInstallOutcome::openedInstalled) {
            if (model->m_leave) {
                model->m_leave();
            }
            co_return;
        }
        model->m_state.set(State::failed(result.outcome));
    });
}

QCoro::Task<MacInstallModel::Result> MacInstallModel::atMost(std::shared_ptr<MonitorScheduler> scheduler,
                                                             double limitSeconds, Run operation) {
    // The shared result starts as the time-out result and outlives this coroutine, so a late
    // operation still writes into valid storage; an empty operation leaves it unchanged, so even a
    // finished wait yields the time-out result.
    auto result = std::make_shared<Result>(timedOut());
    const TaskHandle work = startTask([result, operation = std::move(operation)]() -> QCoro::Task<> {
        if (operation) {
            *result = co_await operation();
        }
    });
    const bool finished = co_await MacWait::atMost(*scheduler, limitSeconds, work);
    // A wait that reports not finished gives the time-out result even if the operation has already
    // written its own.
    co_return finished ? *result : timedOut();
}

QString MacInstallModel::words(MacInstallOutcome outcome) {
    return outcome == MacInstallOutcome::failed ? MacText::text("install.failed")
                                                : MacText::text("install.failed.old");
}

void MacInstallModel::showApplications() {
    FileManagerBrowser browser;
    showApplications(browser, MacInstallPlan::systemApplicationsFolder());
}

void MacInstallModel::showApplications(FileBrowser& browser, const QString& applicationsFolder) {
    const QString installed = applicationsFolder + u'/' + MacInstallPlan::appFileName();
    if (QFileInfo::exists(installed)) {
        browser.showItem(installed);
    } else {
        browser.showFolder(applicationsFolder);
    }
}

} // namespace qv
