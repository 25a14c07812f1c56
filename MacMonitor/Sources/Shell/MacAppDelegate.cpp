/*
 * Decides at launch which copy of the application stays, then runs the one that stays. After the
 * controller's preparation, chooseCopy tries in order install mode, stepping aside for a running
 * copy, the first-launch hand-over and reclaiming start at login. Each of these either ends this
 * copy or hands over; otherwise startNormally announces the copy, starts the controller and
 * keep-awake, and ties the controller's subscriptions to the setup and status windows. Reopen
 * requests that come before that choice are held and replayed once, and a quit may wait for the
 * controller's quit message or its time limit.
 */
#include "MacMonitor/Sources/Shell/MacAppDelegate.h"

#include "Core/Async/PostedWork.h"
#include "Core/Async/StartTask.h"
#include "MacMonitor/Sources/Controller/MacWait.h"
#include "MacMonitor/Sources/Controller/QuitAnswer.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "MacMonitor/Sources/Services/MacLoginItem.h"
#include "MacMonitor/Sources/Shell/MacAppWindow.h"
#include "MacMonitor/Sources/Shell/MacWindowFit.h"
#include "MacMonitor/Sources/Shell/MacWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <utility>

namespace qv {

namespace {

using namespace std::chrono_literals;

// This is the limit handed to openInstalledIfCurrent; ejectLimit below is handed to the eject in
// the same way.
constexpr double openInstalledLimit = 6;
constexpr double ejectLimit = 20;
// One registration plus up to three retries.
constexpr int registerAttempts = 4;
// 30 checks 200 ms apart give the login copy about 6 seconds to appear, the figure the log line
// reports.
constexpr int handOverChecks = 30;
constexpr auto handOverCheckWait = 200ms;
constexpr auto handOverSettle = 600ms;

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString windowTitle() {
    return MacText::text("first_run.window_title");
}

} // namespace

QString MacAppDelegate::showSetupNotification() {
    return QStringLiteral("com.quorvale.monitor.showSetup");
}

QString MacAppDelegate::handoffOption() {
    return QStringLiteral("--qv-handoff");
}

QString MacAppDelegate::installedOption() {
    return QStringLiteral("--qv-installed");
}

QString MacAppDelegate::installNowOption() {
    return QStringLiteral("--qv-install-now");
}

MacAppDelegate::MacAppDelegate(MacAppControlling& controller, Services services, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_services(std::move(services)) {
}

// Subscriptions go first so no controller change reaches a delegate being destroyed. The windows
// are deleted through their guarded pointers, which are null once a window is already gone.
MacAppDelegate::~MacAppDelegate() {
    m_observers.clear();
    delete m_firstRunWindow.data();
    delete m_statusWindow.data();
}

bool MacAppDelegate::hasArgument(const QString& option) const {
    return m_services.arguments.contains(option);
}

bool MacAppDelegate::agentEnabled() {
    return m_controller.loginItem().agent().status() == MacAppService::Status::enabled;
}

void MacAppDelegate::leave() {
    m_services.exitProcess(0);
}

// A missing bundle version is written as "?".
void MacAppDelegate::writeStartLine() {
    MacLifecycleLog::note(QStringLiteral("started: build ") +
                          m_services.bundleVersion.value_or(QStringLiteral("?")) + QStringLiteral(", pid ") +
                          QString::number(m_services.pid) + QStringLiteral(", at ") + m_services.bundlePath +
                          QStringLiteral(", login copy ") + flag(m_services.isAgentInstance) +
                          QStringLiteral(", handoff ") + flag(hasArgument(handoffOption())) +
                          QStringLiteral(", just installed ") + flag(hasArgument(installedOption())) +
                          QStringLiteral(", in Applications ") + flag(m_services.isInstalled()) +
                          QStringLiteral(", start at login ") + flag(agentEnabled()) +
                          QStringLiteral(", paired ") + flag(m_controller.hasToken()));
}

void MacAppDelegate::applicationDidFinishLaunching() {
    // Every choice below may depend on whether this computer is paired; the token stores are read
    // on their worker, however long they take to answer.
    m_controller.prepareForLaunch([self = QPointer(this)] {
        // The delegate may be gone by the time preparation ends.
        if (!self) {
            return;
        }
        self->chooseCopy();
        // From here on, reopen requests are handled at once; exchange clears the held one so it is
        // replayed only once.
        self->m_launchChosen = true;
        if (std::exchange(self->m_reopenWaiting, false)) {
            self->applicationShouldHandleReopen();
        }
    });
}

void MacAppDelegate::chooseCopy() {
    writeStartLine();
    const bool agent = m_services.isAgentInstance;

    // Install mode: ask for an installed copy, else offer to install this one.
    if (m_services.installMode) {
        // Made before the task starts, so reopen, activate and terminate already see install mode
        // while the installed copy is being looked for.
        m_installWindow = m_services.makeInstallWindow();
        startTask([self = QPointer(this)]() -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            // A path coming back means the installed copy was opened; it is then asked to show
            // setup, and this copy leaves.
            const auto opened = co_await self->m_services.openInstalledIfCurrent(openInstalledLimit);
            if (!self) {
                co_return;
            }
            if (opened) {
                MacLifecycleLog::note(QStringLiteral("install copy: the same or a newer copy is at ") +
                                      *opened + QStringLiteral("; opened it, this copy leaves"));
                self->m_services.channel->post(showSetupNotification());
                self->leave();
                co_return;
            }
            MacLifecycleLog::note(QStringLiteral("install copy: not in Applications, showing Install"));
            if (self->m_installWindow) {
                self->m_installWindow->show();
                // The install-now flag starts installing as soon as the window is up.
                if (self->hasArgument(installNowOption())) {
                    self->m_installWindow->installAndOpen();
                }
            }
        });
        return;
    }

    // Step aside for a running copy of this install while start at login is on.
    if (!hasArgument(handoffOption()) && !hasArgument(installedOption()) && !agent && agentEnabled() &&
        !m_services.otherCopies().empty()) {
        // Reached only by a copy with neither the hand-over nor the just-installed flag that is
        // not the login copy, while start at login is on and another copy runs.
        MacLifecycleLog::note(
            QStringLiteral("stepping aside: another copy of this app is running and start at "
                           "login is on"));
        m_services.channel->post(showSetupNotification());
        const auto copies = m_services.otherCopies();
        if (!copies.empty()) {
            // Yielding activation has no counterpart here; the request itself brings it forward.
            m_services.channel->activate(copies.front().pid);
        }
        leave();
        return;
    }

    // The first launch turns start at login on and hands over to the login copy it started.
    if (m_controller.turnOnStartAtLoginIfFirstLaunch(m_services.isInstalled(), false) && agentEnabled() &&
        !agent) {
        // Reached only when the first-launch call returns true, the agent is enabled afterwards,
        // and this is not the login copy.
        MacLifecycleLog::note(
            QStringLiteral("start at login turned on at first launch; handing over to the login "
                           "copy"));
        startTask([self = QPointer(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->handOverToLoginCopy();
            }
        });
        return;
    }

    // True only when a hand-over has started; otherwise launch carries on below.
    if (reclaimStartAtLogin()) {
        return;
    }

    // The login copy records itself as the copy start at login belongs to.
    auto* loginItem = dynamic_cast<MacLoginItem*>(&m_controller.loginItem());
    if (agent && loginItem) {
        if (const auto identity = loginItem->thisCopy()) {
            loginItem->defaults().setText(MacLoginItem::copyKey(), *identity);
        }
    }

    // The eject runs alongside the normal start and is not awaited.
    startTask([eject = m_services.ejectSourceIfAsked]() -> QCoro::Task<> { co_await eject(ejectLimit); });
    startNormally();
}

bool MacAppDelegate::reclaimStartAtLogin() {
    auto* loginItem = dynamic_cast<MacLoginItem*>(&m_controller.loginItem());
    // Only a copy in Applications that is not the login copy, with start at login on, can reclaim
    // it.
    if (!loginItem || m_services.isAgentInstance || !m_services.isInstalled() || !agentEnabled()) {
        return false;
    }
    const auto identity = m_services.copyIdentity(m_services.bundlePath);
    // No identity, or a stored copy key equal to this copy's identity, means start at login
    // already belongs here.
    if (!identity || loginItem->defaults().text(MacLoginItem::copyKey()) == identity) {
        return false;
    }
    // The login agent was registered by another copy: register it again for this one.
    MacAppService& service = loginItem->agent();
    const auto status = service.status();
    // It is unregistered first only when registered in some form, so the new registration replaces
    // it.
    if (status == MacAppService::Status::enabled || status == MacAppService::Status::requiresApproval) {
        (void)service.unregisterService();
    }
    auto registered = service.registerService();
    // With registerAttempts at 4, this is one call followed by up to three more, each after
    // blockingSleep of the login item's retry wait.
    for (int attempt = 2; !registered && attempt <= registerAttempts; ++attempt) {
        m_services.blockingSleep(loginItem->retryWait());
        registered = service.registerService();
    }
    if (!registered) {
        MacLifecycleLog::note(QStringLiteral("start at login could not be set for this copy: ") +
                              registered.error() + QStringLiteral("; carrying on as this copy"));
        return false;
    }
    if (const auto thisCopy = loginItem->thisCopy()) {
        loginItem->defaults().setText(MacLoginItem::copyKey(), *thisCopy);
    }
    MacLifecycleLog::note(QStringLiteral("start at login was set for another copy; set again for this copy, "
                                         "handing over to the login copy"));
    // If it is registered but not enabled, there is no login copy to hand over to, so this copy
    // carries on.
    if (!agentEnabled()) {
        return false;
    }
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->handOverToLoginCopy();
        }
    });
    return true;
}

QCoro::Task<> MacAppDelegate::handOverToLoginCopy() {
    const QPointer self(this);
    // A local copy of the scheduler, so the sleeps below keep it alive regardless of the delegate.
    const std::shared_ptr<MonitorScheduler> scheduler = m_services.scheduler;
    // The eject starts at once and runs during the wait; the copy leaves only after it has
    // finished.
    const TaskHandle eject =
        startTask([eject = m_services.ejectSourceIfAsked]() -> QCoro::Task<> { co_await eject(ejectLimit); });

    std::optional<MacRunningCopy> found;
    for (int check = 0; check < handOverChecks; ++check) {
        const auto copies = m_services.otherCopies();
        if (!copies.empty()) {
            found = copies.front();
            break;
        }
        // Every await can outlive the delegate, so self is checked after each one.
        co_await scheduler->sleep(handOverCheckWait, {});
        if (!self) {
            co_return;
        }
    }
    if (!found) {
        MacLifecycleLog::note(
            QStringLiteral("the login copy did not start within 6 seconds; this copy carries on"));
        startNormally();
        co_return;
    }
    // Yielding activation has no counterpart here.
    co_await scheduler->sleep(handOverSettle, {});
    if (!self) {
        co_return;
    }
    m_services.channel->post(showSetupNotification());
    m_services.channel->activate(found->pid);
    // Leaving is held until the eject is done, so the process does not end in the middle of an
    // eject.
    co_await eject.finished();
    if (!self) {
        co_return;
    }
    MacLifecycleLog::note(QStringLiteral("handed over to the login copy (pid ") +
                          QString::number(found->pid) + QStringLiteral("); this copy leaves"));
    leave();
}

void MacAppDelegate::startNormally() {
    const QPointer self(this);
    // Migration runs before the launch announcement and before the controller starts.
    if (auto* loginItem = dynamic_cast<MacLoginItem*>(&m_controller.loginItem())) {
        loginItem->migrateIfNeeded();
    }
    watchForAgentCopy();
    // The copies already running learn that this one stays (a copy that leaves never announces
    // itself, so it never makes a running copy quit).
    m_services.channel->announceLaunch({m_services.bundleIdentifier, m_services.pid, m_services.bundlePath});
    m_controller.launch();

    MacKeepAwake& keepAwake = *m_services.keepAwake;
    // Power changes go to the controller only while the delegate exists.
    keepAwake.setOnPowerChange([self] {
        if (self) {
            self->m_controller.refreshPower();
        }
    });
    keepAwake.start();
    // Keep-awake acts as a monitor only when the computer is paired and not paused by the person.
    keepAwake.setIsMonitor(m_controller.hasToken() && !m_controller.pausedByPerson());
    keepAwake.update();

    // The subscriptions and the posted work belong to the delegate: they end with it.
    m_observers.push_back(m_controller.subscribeToChanges([this] {
        // For example, three changes in one burst post one update; updateKeepAwake clears the
        // flag, so the next burst posts again.
        if (!m_keepAwakeUpdatePosted) {
            // Changes come in bursts; one update after them reads the state they leave.
            m_keepAwakeUpdatePosted = true;
            postToLoop([this] { updateKeepAwake(); }, this);
        }
    }));
    m_observers.push_back(m_controller.subscribeToShowSetup(
        [this](bool show) { postToLoop([this, show] { updateFirstRunWindow(show); }, this); }));
    m_observers.push_back(m_controller.subscribeToShowStatus(
        [this](bool show) { postToLoop([this, show] { updateStatusWindow(show); }, this); }));
    m_observers.push_back(m_controller.subscribeToSetupDone(
        [this](bool done) { postToLoop([this, done] { placeWindow(done); }, this); }));
    // Another copy posting the show-setup notification makes this copy reopen and show its panel.
    m_services.channel->observe(showSetupNotification(), [self] {
        if (self) {
            postToLoop(
                [self] {
                    self->m_controller.reopened();
                    self->reopenPanel();
                },
                self);
        }
    });

    // A paired copy that is neither the login copy nor a hand-over reopens at once.
    if (m_controller.hasToken() && !m_services.isAgentInstance && !hasArgument(handoffOption())) {
        m_controller.reopened();
    }
}

// Clears the flag first, so changes during the update post a fresh one.
void MacAppDelegate::updateKeepAwake() {
    m_keepAwakeUpdatePosted = false;
    m_services.keepAwake->setIsMonitor(m_controller.hasToken() && !m_controller.pausedByPerson());
    m_services.keepAwake->update();
}

void MacAppDelegate::watchForAgentCopy() {
    if (m_services.isAgentInstance) {
        return;
    }
    const QPointer self(this);
    // Only launches with the same bundle identifier, another pid and the same install count.
    m_services.channel->observeLaunches([self](const CopyChannel::Launch& launch) {
        if (!self || launch.bundleID != self->m_services.bundleIdentifier ||
            launch.pid == self->m_services.pid ||
            !MacLaunchAgent::isSameInstall(MacRunningCopy{launch.pid, launch.bundlePath},
                                           self->m_services.bundlePath)) {
            return;
        }
        postToLoop(
            [self, pid = launch.pid] {
                // Start at login is checked again on the loop; a login copy starting while it is
                // off does not make this one leave.
                if (self->agentEnabled()) {
                    MacLifecycleLog::note(QStringLiteral("stepping aside: the login copy started (pid ") +
                                          QString::number(pid) + u')');
                    self->leave();
                }
            },
            self);
    });
}

MacAppWindow* MacAppDelegate::makeWindow(const ContentMaker& content, QSize size) {
    auto* window = new MacAppWindow(size, windowTitle());
    const QPointer<MacAppWindow> weak(window);
    // The fit callback holds the window weakly, so a resize after the window is deleted finds it
    // null.
    auto* fit =
        new MacWindowFit(content(*window), [weak](QSizeF wanted) { MacWindowPlacement::fit(weak, wanted); });
    window->setContent(fit);
    const QSizeF fitting = MacWindowFit::measure(fit->content());
    // Sizes are rounded up, so 320.4 by 200 becomes 321 by 200; a measured size under 1 in either
    // direction leaves the window's size alone.
    if (fitting.width() >= 1 && fitting.height() >= 1) {
        window->setFixedSize(static_cast<int>(std::ceil(fitting.width())),
                             static_cast<int>(std::ceil(fitting.height())));
    }
    if (QScreen* screen = MacWindowPlacement::screenInUse()) {
        // The window is centred on the screen in use, within its available area.
        const QRectF frame =
            MacWindowPlacement::centeredFrame(window->frameGeometry().size(), screen->availableGeometry());
        window->move(frame.topLeft().toPoint());
    }
    return window;
}

void MacAppDelegate::updateFirstRunWindow(bool show) {
    if (!show) {
        if (MacAppWindow* window = m_firstRunWindow) {
            window->close();
        }
        // Forgotten even when already closed, so the next show builds a new window.
        m_firstRunWindow = nullptr;
        return;
    }
    if (m_firstRunWindow) {
        MacWindowPlacement::present(m_firstRunWindow, true);
    } else {
        MacAppWindow* window = makeWindow(m_services.makeSetupContent, setupWindowSize);
        const QPointer self(this);
        connect(window, &MacAppWindow::willClose, this, [this, self, window = QPointer(window)] {
            // The qvClosed property lets only the first willClose for a window run the cleanup.
            if (!window || window->property("qvClosed").toBool()) {
                return;
            }
            window->setProperty("qvClosed", true);
            // Dropped here, so a later show builds a new window and never brings back a closing one.
            if (m_firstRunWindow == window) {
                m_firstRunWindow = nullptr;
            }
            window->deleteLater();
            postToLoop([self] { self->m_controller.setupClosed(); }, self);
        });
        m_firstRunWindow = window;
        MacWindowPlacement::present(window, true);
    }
    // Runs after both paths, so an already finished setup moves the window to its corner.
    placeWindow(m_controller.setupDone());
}

void MacAppDelegate::placeWindow(bool setupDone) {
    MacAppWindow* window = m_firstRunWindow;
    if (!window || !setupDone) {
        return;
    }
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect visible = screen->availableGeometry();
    // Places the window in the top-right corner, 16 px from the right edge and 8 px below the top.
    // For example, an available area at 0,25 of 1440 by 875 and a frame 400 wide give 1024,33.
    window->move(visible.x() + visible.width() - window->frameGeometry().width() - 16, visible.y() + 8);
}

void MacAppDelegate::updateStatusWindow(bool show) {
    if (!show) {
        if (MacAppWindow* window = m_statusWindow) {
            window->close();
        }
        m_statusWindow = nullptr;
        return;
    }
    if (m_statusWindow) {
        MacWindowPlacement::present(m_statusWindow, true);
        return;
    }
    MacAppWindow* window = makeWindow(m_services.makeStatusContent, statusWindowSize);
    const QPointer self(this);
    // The same once-only close handling as the setup window, reporting statusClosed instead.
    connect(window, &MacAppWindow::willClose, this, [this, self, window = QPointer(window)] {
        if (!window || window->property("qvClosed").toBool()) {
            return;
        }
        window->setProperty("qvClosed", true);
        if (m_statusWindow == window) {
            m_statusWindow = nullptr;
        }
        window->deleteLater();
        postToLoop([self] { self->m_controller.statusClosed(); }, self);
    });
    m_statusWindow = window;
    MacWindowPlacement::present(window, true);
}

bool MacAppDelegate::applicationShouldHandleReopen() {
    // Before the copy is chosen, the request is only remembered.
    if (!m_launchChosen) {
        m_reopenWaiting = true;
        return false;
    }
    if (m_installWindow) {
        m_installWindow->show();
    } else {
        m_controller.reopened();
        reopenPanel();
    }
    return false;
}

void MacAppDelegate::reopenPanel() {
    if (m_services.reopenPanel) {
        m_services.reopenPanel();
    }
}

void MacAppDelegate::activate() {
    if (m_installWindow) {
        m_installWindow->show();
        return;
    }
    for (MacAppWindow* window : {m_firstRunWindow.data(), m_statusWindow.data()}) {
        if (window) {
            MacWindowPlacement::present(window, false);
        }
    }
}

MacAppDelegate::TerminateReply MacAppDelegate::applicationShouldTerminate() {
    // Install mode quits at once, and so does a second request while a quit message is pending.
    if (m_installWindow || m_quitting) {
        return TerminateReply::now;
    }
    auto work = m_controller.quitMessageWork();
    if (!work) {
        return TerminateReply::now;
    }
    m_quitting = true;
    const QPointer self(this);
    // Whichever task below sends first ends the quit; finishTerminating runs its steps only once,
    // so a second send changes nothing.
    auto answer = std::make_shared<QuitAnswer>([self] {
        if (self) {
            self->replyToTerminate();
        }
    });
    // Kept on the delegate as well; each task holds its own share, so the answer lives until both
    // tasks finish.
    m_quitAnswer = answer;
    // The service client lives on the main thread, so the message is sent from there while the loop
    // goes on running; the limit is a sleep beside it.
    startTask([work = std::move(*work), answer]() -> QCoro::Task<> {
        co_await work();
        answer->send();
    });
    startTask([scheduler = m_services.scheduler, limit = m_controller.quitMessageLimit(),
               answer]() -> QCoro::Task<> {
        // Bounds the quit: the process quits after this sleep even if the message is still on its
        // way.
        co_await scheduler->sleep(MacWait::duration(limit), {});
        answer->send();
    });
    return TerminateReply::later;
}

void MacAppDelegate::terminate() {
    // A later reply finishes through replyToTerminate when an answer is sent.
    if (applicationShouldTerminate() == TerminateReply::now) {
        finishTerminating();
    }
}

void MacAppDelegate::replyToTerminate() {
    finishTerminating();
}

void MacAppDelegate::finishTerminating() {
    // Runs once, however many replies or terminate calls arrive.
    if (std::exchange(m_terminated, true)) {
        return;
    }
    applicationWillTerminate();
    m_services.quitApplication();
}

void MacAppDelegate::applicationWillTerminate() {
    MacLifecycleLog::note(QStringLiteral("quitting (asked to quit; start at login does not restart a Quit)"));
    m_services.keepAwake->stop();
}

} // namespace qv
