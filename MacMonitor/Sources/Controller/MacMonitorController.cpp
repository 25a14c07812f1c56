/*
 * Carries out the controller's launch, the person's commands, the engine's life and small helpers.
 * The constructor reads the stored pause and place name and subscribes to every published value,
 * so any assignment ends in notifyChanged. prepareForLaunch gathers callers until the identity
 * answers once; launch then wires the services with weak callbacks, reads the identity, and either
 * makes and starts an engine or opens setup. makeEngine builds the engine with a token provider
 * that rereads the identity before each read, and its observers turn a removal into the removed
 * notice and a posted offer to pair again. Bursts of engine changes reach subscribers as one
 * notification posted to the loop.
 */
#include "MacMonitor/Sources/Controller/MacMonitorController.h"

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/PostedWork.h"
#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Engine/MonitorConditions.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"
#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"
#include "MacMonitor/Sources/Controller/MacWait.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Services/MacAppService.h"
#include "MacMonitor/Sources/Services/MacKeepAwake.h"
#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"
#include "MacMonitor/Sources/Services/MacNetworkWatching.h"
#include "MacMonitor/Sources/Services/MacSystemEventSource.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

#include <cmath>
#include <utility>

namespace qv {

namespace {

using Phase = MonitorEngine::Phase;
using Kind = MonitorEngine::Phase::Kind;

// Text for the launch log line.
QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The app-closing message; holds only what it was given.
QCoro::Task<> sendAppClosing(std::shared_ptr<MonitorDeviceAPI> device, Date at, QString token) {
    (void)co_await device->sendState(MonitorStateEvent::appClosing, at, std::nullopt, std::move(token));
}

} // namespace

// Keys of the values the controller keeps in the user defaults; the pause and place name are read
// back in the constructor.
QString MacMonitorController::pausedByPersonKey() {
    return QStringLiteral("quorvale.mac.pausedByPerson");
}

QString MacMonitorController::placeNameKey() {
    return QStringLiteral("quorvale.mac.placeName");
}

QString MacMonitorController::startAtLoginHandledKey() {
    return QStringLiteral("quorvale.mac.startAtLoginHandled");
}

QString MacMonitorController::keepAwakeAskedKey() {
    return QStringLiteral("quorvale.mac.keepAwakeAsked");
}

// Reuses the keep-awake service's own setting key, so answerKeepAwake writes the value under the
// key that service names.
QString MacMonitorController::keepAwakeWhilePluggedInKey() {
    return MacKeepAwake::settingKey;
}

MacMonitorController::MacMonitorController(MacMonitorDependencies deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps)) {
    // A pause never stored counts as not paused.
    m_pausedByPerson.set(m_deps.defaults->boolean(pausedByPersonKey()).value_or(false));
    m_placeName.set(m_deps.defaults->text(placeNameKey()));

    // Every assignment of a published value is a change of the controller.
    const auto watch = [this](const auto& published) {
        // The subscriptions live as long as the controller. Since a subscriber gets the current
        // value first, each watch also notifies once here, before anyone can have subscribed to
        // the changes.
        m_ownSubscriptions.push_back(published.subscribe([this](const auto&) { notifyChanged(); }));
    };
    watch(m_activity);
    watch(m_message);
    watch(m_pausedByPerson);
    watch(m_waitingForNetwork);
    watch(m_loginItemOn);
    watch(m_loginItemNeedsApproval);
    watch(m_placeName);
    watch(m_removedNotice);
    watch(m_showSetup);
    watch(m_showStatus);
    watch(m_onBattery);
    watch(m_sleepNotice);
    watch(m_setupStep);
    watch(m_startAtLoginOnSetup);
    watch(m_askKeepAwake);
}

MacMonitorController::~MacMonitorController() {
    if (m_housekeeping) {
        m_housekeeping->cancel.cancel();
    }
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
    }
    // Engine subscriptions go before the retire: during this destructor the QPointer guards are
    // still set, so only clearing them keeps the engine from calling back into the controller.
    m_engineObservers.clear();
    // The engine is shared with tasks that may still run; it must not act for a controller that
    // is gone.
    if (m_engine) {
        m_engine->retire();
    }
}

Subscription MacMonitorController::subscribeToChanges(std::function<void()> callback) {
    return m_changes.subscribe(std::move(callback));
}

// --- Launch and the person's commands.

void MacMonitorController::prepareForLaunch(std::function<void()> ready) {
    // Once prepared, later callers are answered at once, on their own call.
    if (m_identityPrepared) {
        ready();
        return;
    }
    m_identityWaiters.push_back(std::move(ready));
    // Only the first waiter asks the identity. Example: three calls before the answer make one
    // identity request and three readies, called in the order asked.
    if (m_identityWaiters.size() > 1) {
        return;
    }
    const QPointer<MacMonitorController> self(this);
    m_deps.identity->prepareForLaunch([self] {
        // If the controller is gone the waiters are dropped without being called.
        if (!self) {
            return;
        }
        self->m_identityPrepared = true;
        // The list is emptied before the calls, so a waiter that calls prepareForLaunch again
        // finds it prepared and is answered at once instead of joining the list being walked.
        for (auto& waiter : std::exchange(self->m_identityWaiters, {})) {
            waiter();
        }
    });
}

void MacMonitorController::launch() {
    if (m_launched) {
        return;
    }
    // Set before any wiring, so a second call during launch returns.
    m_launched = true;
    const QPointer<MacMonitorController> self(this);

    if (m_deps.events) {
        m_deps.events->setOnEvent([self](MacSystemEvent event) {
            if (self) {
                self->handle(event);
            }
        });
        m_deps.events->start();
    }
    if (m_deps.sleepHold) {
        // With the controller gone the sleep is still allowed, so the system is never held by a
        // dead callback; the power-off callback does the same.
        m_deps.sleepHold->setOnWillSleep([self](MacSleepHold::Allow allow) {
            if (!self) {
                allow();
                return;
            }
            self->systemWillSleep(std::move(allow));
        });
        m_deps.sleepHold->setOnWillPowerOff([self](MacSleepHold::Allow allow) {
            if (!self) {
                allow();
                return;
            }
            self->systemWillPowerOff(std::move(allow));
        });
        (void)m_deps.sleepHold->start();
    }
    if (m_deps.network) {
        m_deps.network->setOnChange([self](bool online) {
            if (self) {
                self->networkChanged(online);
            }
        });
        m_deps.network->start();
    }

    // Login-item and power state are read before the engine or setup starts.
    refreshLoginItem();
    refreshPower();

    // A store that cannot be read now (a locked keyring at login) is not "no token": the engine
    // waits for it instead of the setup starting over.
    m_deps.identity->refresh();
    const bool paired = m_deps.identity->isPaired();
    if (paired) {
        makeEngine();
        // The engine is made even when the person paused, but started only when not.
        if (!*m_pausedByPerson) {
            m_engine->start(true);
        }
    } else {
        openSetup();
    }

    if (m_deps.runsOwnLoop) {
        // Housekeeping runs only when the program runs its own loop.
        scheduleHousekeeping();
    }

    log(QStringLiteral("monitor running: paired ") + yesNo(paired) + QStringLiteral(", paused ") +
        yesNo(*m_pausedByPerson));
}

bool MacMonitorController::turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) {
    using Status = MacAppService::Status;
    const bool handled = m_deps.defaults->boolean(startAtLoginHandledKey()).value_or(false);
    const bool mayChange = isInstalled && !isDebugBuild;
    const auto agent = m_deps.loginItem->agent().status();
    // An agent already on or awaiting approval: nothing is turned on. When changes are allowed the
    // setup toggle is hidden and the launch marked handled.
    if (agent == Status::enabled || agent == Status::requiresApproval) {
        if (!mayChange) {
            return false;
        }
        m_startAtLoginOnSetup.set(false);
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    const auto legacy = m_deps.loginItem->legacy().status();
    // Not installed or a debug build: nothing is written, so a later installed launch still counts
    // as the first.
    if (!mayChange) {
        return false;
    }
    if (handled) {
        m_startAtLoginOnSetup.set(false);
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    m_startAtLoginOnSetup.set(false);
    // Past this point the setup toggle is hidden. A legacy item already on is kept as it is and
    // only marked handled.
    if (legacy == Status::enabled) {
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    const auto turnedOn = m_deps.loginItem->setOn(true);
    // On failure the handled mark is not written, so the next launch tries again.
    if (!turnedOn) {
        print(QStringLiteral("start at login could not be turned on by itself: ") + turnedOn.error());
        return false;
    }
    m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
    refreshLoginItem();
    return true;
}

void MacMonitorController::refreshPower() {
    // An unknown plug state counts as not on battery. Example: a computer with no battery gives
    // false whatever isPluggedIn says.
    const bool value =
        m_deps.conditions->hasBattery() && m_deps.conditions->isPluggedIn() == std::optional(false);
    // Assigned only on a change, so a refresh with the same reading does not notify.
    if (value != *m_onBattery) {
        m_onBattery.set(value);
    }
}

void MacMonitorController::refreshLoginItem() {
    using Status = MacAppService::Status;
    const auto agent = m_deps.loginItem->agent().status();
    const auto legacy = m_deps.loginItem->legacy().status();
    // On when the agent is on or awaiting approval, or when the legacy item is on.
    m_loginItemOn.set(agent == Status::enabled || agent == Status::requiresApproval ||
                      legacy == Status::enabled);
    m_loginItemNeedsApproval.set(agent == Status::requiresApproval);
}

void MacMonitorController::reopened() {
    m_deps.identity->refresh();
    if (m_deps.identity->isPaired()) {
        // Assigning true again, though unchanged, still reaches the subscribers, since every
        // assignment is passed on.
        if (*m_showSetup) {
            m_showSetup.set(true);
        } else {
            m_showStatus.set(true);
        }
        return;
    }
    // Not paired and idle: setup opens. While setting up or removing, only a setup window already
    // shown is announced again.
    if (*m_activity == Activity::none) {
        openSetup();
    } else if (*m_showSetup) {
        m_showSetup.set(true);
    }
}

std::optional<MacMonitorController::QuitWork> MacMonitorController::quitMessageWork() {
    // No closing message while powering off or asleep, without an engine, or when the person
    // paused.
    if (m_isPoweringOff || m_isAsleep || !m_engine || *m_pausedByPerson) {
        return std::nullopt;
    }
    const auto kind = m_engine->phase()->kind();
    if (kind != Kind::running && kind != Kind::paused) {
        return std::nullopt;
    }
    const auto lookup = token();
    // The lookup must have succeeded and must hold a token.
    if (!lookup || !*lookup) {
        return std::nullopt;
    }
    auto device = m_deps.device;
    const Date at = now();
    QString captured = **lookup;
    // Device, time and token are copied in, so the work needs nothing of the controller when it
    // runs; the time is the moment of this call.
    return QuitWork([device, at, captured] { return sendAppClosing(device, at, captured); });
}

QCoro::Task<> MacMonitorController::pause() {
    setPausedByPerson(true);
    // The engine is held by a local copy, so it stays alive across the await even if the
    // controller drops it meanwhile.
    if (auto engine = m_engine) {
        co_await engine->pause();
    }
}

void MacMonitorController::resume() {
    setPausedByPerson(false);
    if (!m_engine) {
        return;
    }
    // A paused engine resumes; in any other phase it is started.
    if (m_engine->phase()->is(Kind::paused)) {
        m_engine->resume(std::nullopt);
    } else {
        m_engine->start(false);
    }
}

QCoro::Task<> MacMonitorController::stillHome() {
    auto engine = m_engine;
    if (!engine) {
        co_return;
    }
    // The controller may be gone when the await ends; the old message is cleared first.
    const QPointer<MacMonitorController> guard(this);
    m_message.set(std::nullopt);
    const bool found = co_await engine->relearnHomeNetwork();
    if (!guard) {
        co_return;
    }
    if (!found) {
        m_message.set(MacText::text("error.still_home_no_router"));
    }
}

QCoro::Task<> MacMonitorController::stopAndRemove() {
    // A removal under way already answers for this click too.
    if (*m_activity == Activity::removing) {
        co_return;
    }
    m_deps.identity->refresh();
    const auto lookup = token();
    // The stores could not be read (a failed lookup, not an empty one).
    if (!lookup) {
        // The token cannot be read now, so the request cannot be made; nothing local changes.
        m_message.set(MacText::text("error.remove_offline"));
        co_return;
    }
    // No token: there is nothing to remove, and nothing is shown.
    if (!*lookup) {
        co_return;
    }
    const QPointer<MacMonitorController> guard(this);
    // Set before the request, so a second click returns at once.
    m_activity.set(Activity::removing);
    auto device = m_deps.device;
    const auto answer = co_await device->removeSelf(**lookup);
    if (!guard) {
        co_return;
    }
    bool removed = answer.has_value();
    if (!removed) {
        if (const auto* error = apiError(answer.error())) {
            // The service saying the monitor is gone, or a 404, counts as removed. Example: a 404
            // runs finishRemoval just as a success does.
            removed = error->meansMonitorGone() ||
                      (error->kind() == MonitoringAPIError::Kind::http && error->status() == 404);
        }
    }
    if (removed) {
        finishRemoval();
    } else {
        m_message.set(MacText::text("error.remove_offline"));
    }
    // Reset after both outcomes; skipped only when the controller is gone.
    m_activity.set(Activity::none);
}

void MacMonitorController::setLoginItem(bool on) {
    const auto changed = m_deps.loginItem->setOn(on);
    // A failure shows a message and a success clears one; the login state is read again either
    // way.
    if (!changed) {
        print(QStringLiteral("login item change failed: ") + changed.error());
        m_message.set(MacText::text("error.login_item"));
    } else {
        m_message.set(std::nullopt);
    }
    refreshLoginItem();
}

void MacMonitorController::answerKeepAwake(bool keepAwake) {
    // Stored before update is called, then the question is hidden.
    m_deps.defaults->setBoolean(keepAwakeWhilePluggedInKey(), keepAwake);
    if (m_deps.keepAwake) {
        m_deps.keepAwake->update();
    }
    m_askKeepAwake.set(false);
}

// --- The engine.

void MacMonitorController::makeEngine() {
    // Any earlier engine is dropped first, so at most one engine exists and its observers are
    // gone.
    dropEngine();

    MonitorEngine::Dependencies d;
    d.api = m_deps.device;
    d.probe = m_deps.probe;
    d.buffer = m_deps.buffer;
    d.conditions = m_deps.conditions;
    d.clock = m_deps.clock;
    // The answer of the last read; the next request sees what this read finds.
    d.tokenProvider = [identity = m_deps.identity] {
        identity->refresh();
        return identity->token();
    };
    d.onForget = [identity = m_deps.identity] { identity->forget(); };
    d.defaults = m_deps.defaults;
    d.homeNetwork = m_deps.homeNetwork;
    d.heldBuffer = m_deps.heldBuffer;
    d.runsOwnLoop = m_deps.runsOwnLoop;
    d.random = m_deps.random;
    d.scheduler = m_deps.scheduler;
    d.networkType = m_deps.networkType;
    auto engine = MonitorEngine::create(std::move(d));

    const QPointer<MacMonitorController> self(this);
    m_engineObservers.push_back(engine->subscribeToChanges([self] {
        if (self) {
            self->engineChanged();
        }
    }));
    m_engineObservers.push_back(engine->phase().subscribe([self](const Phase& phase) {
        // Only a stop for removal reacts here. The offer to pair again is posted to the loop, so
        // it runs after this phase notification returns.
        if (!self || phase != Phase::stopped(MonitorEngine::StopReason::removed)) {
            return;
        }
        self->m_removedNotice.set(true);
        self->m_deps.buffer->removeAll();
        postToLoop(
            [self] {
                if (self) {
                    self->offerToAddAgain();
                }
            },
            self);
    }));
    m_engineObservers.push_back(engine->lastReportAt().subscribe([self](const std::optional<Date>& at) {
        if (!self || !at) {
            return;
        }
        // A new report clears a failure message, unless setup is in view.
        if (!*self->m_showSetup && self->m_message->has_value()) {
            self->m_message.set(std::nullopt);
        }
    }));
    m_engineObservers.push_back(engine->placeName().subscribe([self](const std::optional<QString>& name) {
        if (!self || !name) {
            return;
        }
        // The engine's name is stored only when it differs; an absent name is ignored, so it never
        // clears the stored one.
        if (*self->m_placeName != name) {
            self->setPlaceName(name);
        }
    }));

    m_engine = std::move(engine);
}

void MacMonitorController::dropEngine() {
    m_engineObservers.clear();
    // m_engine is already null when retire runs.
    if (auto old = std::exchange(m_engine, nullptr)) {
        old->retire();
    }
}

void MacMonitorController::engineChanged() {
    // Told through the loop, once per burst, so observers read the engine's new state.
    if (m_engineChangePosted) {
        return;
    }
    m_engineChangePosted = true;
    const QPointer<MacMonitorController> self(this);
    postToLoop(
        [self] {
            if (self) {
                // Cleared before notifying, so changes made during the notification post again.
                self->m_engineChangePosted = false;
                self->notifyChanged();
            }
        },
        this);
}

void MacMonitorController::offerToAddAgain() {
    // No offer while a token is known or a command is under way.
    if (hasToken()) {
        return;
    }
    if (*m_activity != Activity::none) {
        return;
    }
    setPausedByPerson(false);
    setPlaceName(std::nullopt);
    // A code or expired step goes back to the explanation; other steps are kept.
    if (m_setupStep->is(MacSetupStep::Kind::code) || m_setupStep->is(MacSetupStep::Kind::expired)) {
        m_setupStep.set(MacSetupStep::explain());
    }
    openSetup();
    notifyChanged();
}

void MacMonitorController::finishRemoval() {
    // The engine goes first, then the local data, the home network and the identity are forgotten.
    dropEngine();
    forgetLocalMonitoringData();
    m_deps.homeNetwork->forget();
    m_deps.identity->forget();
    setPausedByPerson(false);
    m_removedNotice.set(true);
    setPlaceName(std::nullopt);
    notifyChanged();
}

void MacMonitorController::forgetLocalMonitoringData() {
    m_deps.buffer->removeAll();
    if (m_deps.heldBuffer) {
        m_deps.heldBuffer->removeAll();
    }
    MonitorEngine::forgetStoredValues(*m_deps.defaults);
}

// --- Helpers.

QString MacMonitorController::words(const MonitoringAPIError& error) {
    // Example: http 429 gives the too-many text, 409 the limit text, any other status the generic
    // one; decoding and invalid-URL errors also end in the generic text.
    switch (error.kind()) {
    case MonitoringAPIError::Kind::offline:
        return MacText::text("error.offline");
    case MonitoringAPIError::Kind::http:
        switch (error.status()) {
        case 409:
            return MacText::text("error.limit");
        case 429:
            return MacText::text("error.too_many");
        case 503:
            return MacText::text("error.unavailable");
        default:
            return MacText::text("error.generic");
        }
    case MonitoringAPIError::Kind::decoding:
    case MonitoringAPIError::Kind::invalidURL:
        break;
    }
    return MacText::text("error.generic");
}

// The identity's last answer, not a fresh read; stopAndRemove and the engine's token provider call
// refresh first.
MonitorTokenLookup MacMonitorController::token() const {
    return m_deps.identity->token();
}

bool MacMonitorController::hasToken() const {
    return m_deps.identity->hasToken();
}

void MacMonitorController::setPausedByPerson(bool paused) {
    m_pausedByPerson.set(paused);
    // Published and stored, so the constructor reads it at the next launch.
    m_deps.defaults->setBoolean(pausedByPersonKey(), paused);
}

void MacMonitorController::setPlaceName(std::optional<QString> name) {
    // An absent name removes the key, so the next launch reads none.
    if (name) {
        m_deps.defaults->setText(placeNameKey(), *name);
    } else {
        m_deps.defaults->remove(placeNameKey());
    }
    m_placeName.set(std::move(name));
}

void MacMonitorController::log(const QString& line) const {
    // Without a sink the line is dropped; print behaves the same.
    if (m_deps.lifecycleNote) {
        m_deps.lifecycleNote(line);
    }
}

void MacMonitorController::print(const QString& line) const {
    if (m_deps.printLine) {
        m_deps.printLine(line);
    }
}

Date MacMonitorController::now() const {
    // The injected clock, the same one the engine is given.
    return m_deps.clock();
}

} // namespace qv
