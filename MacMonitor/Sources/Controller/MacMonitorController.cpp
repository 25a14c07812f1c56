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

constexpr std::chrono::seconds housekeepingInterval{60};
constexpr std::chrono::seconds powerOffUndoAfter{60};
constexpr std::chrono::seconds sleepNoticeAfter{60};

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The app-closing message; holds only what it was given.
QCoro::Task<> sendAppClosing(std::shared_ptr<MonitorDeviceAPI> device, Date at, QString token) {
    (void)co_await device->sendState(MonitorStateEvent::appClosing, at, std::nullopt, std::move(token));
}

} // namespace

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

QString MacMonitorController::keepAwakeWhilePluggedInKey() {
    return MacKeepAwake::settingKey;
}

MacMonitorController::MacMonitorController(MacMonitorDependencies deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps)) {
    m_pausedByPerson.set(m_deps.defaults->boolean(pausedByPersonKey()).value_or(false));
    m_placeName.set(m_deps.defaults->text(placeNameKey()));

    // Every assignment of a published value is a change of the controller.
    const auto watch = [this](const auto& published) {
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

void MacMonitorController::launch() {
    if (m_launched) {
        return;
    }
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

    refreshLoginItem();
    refreshPower();

    // A store that cannot be read now (a locked keyring at login) is not "no token": the engine
    // waits for it instead of the setup starting over.
    const bool paired = m_deps.identity->isPaired();
    if (paired) {
        makeEngine();
        if (!*m_pausedByPerson) {
            m_engine->start(true);
        }
    } else {
        openSetup();
    }

    if (m_deps.runsOwnLoop) {
        scheduleHousekeeping();
    }

    log(QStringLiteral("monitor running: paired ") + yesNo(paired) + QStringLiteral(", paused ") +
        yesNo(*m_pausedByPerson));
}

void MacMonitorController::scheduleHousekeeping() {
    const QPointer<MacMonitorController> self(this);
    const auto scheduler = m_deps.scheduler;
    const CancellationToken cancel;
    auto handle = startTask([self, scheduler, cancel]() -> QCoro::Task<> {
        while (!cancel.isCancelled()) {
            if (!co_await scheduler->sleep(housekeepingInterval, cancel) || !self) {
                co_return;
            }
            startTask([self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->housekeeping();
                }
            });
        }
    });
    m_housekeeping = OwnTask{std::move(handle), cancel};
}

bool MacMonitorController::turnOnStartAtLoginIfFirstLaunch(bool isInstalled, bool isDebugBuild) {
    using Status = MacAppService::Status;
    const bool handled = m_deps.defaults->boolean(startAtLoginHandledKey()).value_or(false);
    const bool mayChange = isInstalled && !isDebugBuild;
    const auto agent = m_deps.loginItem->agent().status();
    if (agent == Status::enabled || agent == Status::requiresApproval) {
        if (!mayChange) {
            return false;
        }
        m_startAtLoginOnSetup.set(false);
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    const auto legacy = m_deps.loginItem->legacy().status();
    if (!mayChange) {
        return false;
    }
    if (handled) {
        m_startAtLoginOnSetup.set(false);
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    m_startAtLoginOnSetup.set(false);
    if (legacy == Status::enabled) {
        m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
        return false;
    }
    const auto turnedOn = m_deps.loginItem->setOn(true);
    if (!turnedOn) {
        print(QStringLiteral("start at login could not be turned on by itself: ") + turnedOn.error());
        return false;
    }
    m_deps.defaults->setBoolean(startAtLoginHandledKey(), true);
    refreshLoginItem();
    return true;
}

void MacMonitorController::refreshPower() {
    const bool value =
        m_deps.conditions->hasBattery() && m_deps.conditions->isPluggedIn() == std::optional(false);
    if (value != *m_onBattery) {
        m_onBattery.set(value);
    }
}

void MacMonitorController::refreshLoginItem() {
    using Status = MacAppService::Status;
    const auto agent = m_deps.loginItem->agent().status();
    const auto legacy = m_deps.loginItem->legacy().status();
    m_loginItemOn.set(agent == Status::enabled || agent == Status::requiresApproval ||
                      legacy == Status::enabled);
    m_loginItemNeedsApproval.set(agent == Status::requiresApproval);
}

void MacMonitorController::reopened() {
    if (m_deps.identity->isPaired()) {
        if (*m_showSetup) {
            m_showSetup.set(true);
        } else {
            m_showStatus.set(true);
        }
        return;
    }
    if (*m_activity == Activity::none) {
        openSetup();
    } else if (*m_showSetup) {
        m_showSetup.set(true);
    }
}

std::optional<MacMonitorController::QuitWork> MacMonitorController::quitMessageWork() {
    if (m_isPoweringOff || m_isAsleep || !m_engine || *m_pausedByPerson) {
        return std::nullopt;
    }
    const auto kind = m_engine->phase()->kind();
    if (kind != Kind::running && kind != Kind::paused) {
        return std::nullopt;
    }
    const auto lookup = token();
    if (!lookup || !*lookup) {
        return std::nullopt;
    }
    auto device = m_deps.device;
    const Date at = now();
    QString captured = **lookup;
    return QuitWork([device, at, captured] { return sendAppClosing(device, at, captured); });
}

QCoro::Task<> MacMonitorController::pause() {
    setPausedByPerson(true);
    if (auto engine = m_engine) {
        co_await engine->pause();
    }
}

void MacMonitorController::resume() {
    setPausedByPerson(false);
    if (!m_engine) {
        return;
    }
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
    const auto lookup = token();
    if (!lookup) {
        // The token cannot be read now, so the request cannot be made; nothing local changes.
        m_message.set(MacText::text("error.remove_offline"));
        co_return;
    }
    if (!*lookup) {
        co_return;
    }
    const QPointer<MacMonitorController> guard(this);
    m_activity.set(Activity::removing);
    auto device = m_deps.device;
    const auto answer = co_await device->removeSelf(**lookup);
    if (!guard) {
        co_return;
    }
    bool removed = answer.has_value();
    if (!removed) {
        if (const auto* error = apiError(answer.error())) {
            removed = error->meansMonitorGone() ||
                      (error->kind() == MonitoringAPIError::Kind::http && error->status() == 404);
        }
    }
    if (removed) {
        finishRemoval();
    } else {
        m_message.set(MacText::text("error.remove_offline"));
    }
    m_activity.set(Activity::none);
}

void MacMonitorController::setLoginItem(bool on) {
    const auto changed = m_deps.loginItem->setOn(on);
    if (!changed) {
        print(QStringLiteral("login item change failed: ") + changed.error());
        m_message.set(MacText::text("error.login_item"));
    } else {
        m_message.set(std::nullopt);
    }
    refreshLoginItem();
}

void MacMonitorController::answerKeepAwake(bool keepAwake) {
    m_deps.defaults->setBoolean(keepAwakeWhilePluggedInKey(), keepAwake);
    if (m_deps.keepAwake) {
        m_deps.keepAwake->update();
    }
    m_askKeepAwake.set(false);
}

// --- The engine.

void MacMonitorController::makeEngine() {
    dropEngine();

    MonitorEngine::Dependencies d;
    d.api = m_deps.device;
    d.probe = m_deps.probe;
    d.buffer = m_deps.buffer;
    d.conditions = m_deps.conditions;
    d.clock = m_deps.clock;
    d.tokenProvider = [identity = m_deps.identity] { return identity->token(); };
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
        if (!*self->m_showSetup && self->m_message->has_value()) {
            self->m_message.set(std::nullopt);
        }
    }));
    m_engineObservers.push_back(engine->placeName().subscribe([self](const std::optional<QString>& name) {
        if (!self || !name) {
            return;
        }
        if (*self->m_placeName != name) {
            self->setPlaceName(name);
        }
    }));

    m_engine = std::move(engine);
}

void MacMonitorController::dropEngine() {
    m_engineObservers.clear();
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
                self->m_engineChangePosted = false;
                self->notifyChanged();
            }
        },
        this);
}

void MacMonitorController::offerToAddAgain() {
    if (hasToken()) {
        return;
    }
    if (*m_activity != Activity::none) {
        return;
    }
    setPausedByPerson(false);
    setPlaceName(std::nullopt);
    if (m_setupStep->is(MacSetupStep::Kind::code) || m_setupStep->is(MacSetupStep::Kind::expired)) {
        m_setupStep.set(MacSetupStep::explain());
    }
    openSetup();
    notifyChanged();
}

void MacMonitorController::finishRemoval() {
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

// --- System events.

void MacMonitorController::handle(MacSystemEvent event) {
    if (event != MacSystemEvent::willSleep && event != MacSystemEvent::didWake &&
        event != MacSystemEvent::willPowerOff) {
        return;
    }
    log(QStringLiteral("system event ") + rawValue(event) + QStringLiteral("; paired ") + yesNo(hasToken()) +
        QStringLiteral(", paused ") + yesNo(*m_pausedByPerson));
    const QPointer<MacMonitorController> self(this);
    switch (event) {
    case MacSystemEvent::willSleep:
        noteSleepStarted();
        (void)beginSleep();
        break;
    case MacSystemEvent::didWake:
        noteWoke();
        refreshPower();
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->didWake();
            }
        });
        break;
    case MacSystemEvent::willPowerOff:
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->powerOff();
            }
        });
        break;
    default:
        break;
    }
}

void MacMonitorController::systemWillSleep(MacSleepHold::Allow allow) {
    const auto work = beginSleep();
    if (!work) {
        allow();
        return;
    }
    const auto scheduler = m_deps.scheduler;
    const double limit = m_deps.limits.sleepMessage;
    startTask([scheduler, limit, work = *work, allow = std::move(allow)]() -> QCoro::Task<> {
        (void)co_await MacWait::atMost(*scheduler, limit, work);
        allow();
    });
}

void MacMonitorController::systemWillPowerOff(MacSleepHold::Allow allow) {
    const auto work = beginPowerOff();
    if (!work || work->isFinished()) {
        allow();
        return;
    }
    const auto scheduler = m_deps.scheduler;
    const double limit = m_deps.limits.powerOffMessage;
    startTask([scheduler, limit, work = *work, allow = std::move(allow)]() -> QCoro::Task<> {
        (void)co_await MacWait::atMost(*scheduler, limit, work);
        allow();
    });
}

std::optional<TaskHandle> MacMonitorController::beginSleep() {
    if (m_sleepWork) {
        return m_sleepWork;
    }
    if (!m_engine || *m_pausedByPerson) {
        return std::nullopt;
    }
    const auto kind = m_engine->phase()->kind();
    if (kind != Kind::running && kind != Kind::paused) {
        return std::nullopt;
    }
    m_isAsleep = true;
    ++m_wakeCycle;
    auto engine = m_engine;
    const int limit = m_deps.limits.readingsBeforeSleep;
    m_sleepWork = startTask([engine, limit]() -> QCoro::Task<> {
        co_await engine->prepareForSleep(MonitorStateEvent::goingToSleep, limit);
    });
    return m_sleepWork;
}

QCoro::Task<> MacMonitorController::didWake() {
    const QPointer<MacMonitorController> guard(this);
    const Date wokeAt = now();
    m_sleepWork.reset();
    m_isAsleep = false;
    const int cycle = ++m_wakeCycle;
    if (!m_engine || *m_pausedByPerson || !m_engine->phase()->is(Kind::paused)) {
        co_return;
    }
    const auto engine = m_engine;
    if (m_deps.network->isOnline()) {
        m_waitingForNetwork.set(false);
    } else {
        m_waitingForNetwork.set(true);
        (void)co_await waitForNetwork(m_deps.limits.networkAfterWake);
        if (!guard) {
            co_return;
        }
        if (m_wakeCycle != cycle) {
            if (m_isAsleep) {
                m_waitingForNetwork.set(false);
            }
            co_return;
        }
        m_waitingForNetwork.set(false);
    }
    if (!*m_pausedByPerson && m_engine == engine && engine->phase()->is(Kind::paused)) {
        engine->resume(wokeAt);
    }
}

std::optional<TaskHandle> MacMonitorController::beginPowerOff() {
    if (m_isPoweringOff) {
        return m_powerOffWork;
    }
    m_isPoweringOff = true;
    m_poweringOffAt = now();
    if (!engineIsMonitoring()) {
        return std::nullopt;
    }
    auto engine = m_engine;
    const int limit = m_deps.limits.readingsBeforeSleep;
    m_powerOffWork = startTask([engine, limit]() -> QCoro::Task<> {
        co_await engine->prepareForSleep(MonitorStateEvent::shuttingDown, limit);
    });
    return m_powerOffWork;
}

QCoro::Task<> MacMonitorController::powerOff() {
    if (m_isPoweringOff) {
        co_return;
    }
    const auto work = beginPowerOff();
    if (!work) {
        co_return;
    }
    const auto scheduler = m_deps.scheduler;
    (void)co_await MacWait::atMost(*scheduler, m_deps.limits.powerOffMessage, *work);
}

bool MacMonitorController::engineIsMonitoring() const {
    if (!m_engine || *m_pausedByPerson) {
        return false;
    }
    const auto kind = m_engine->phase()->kind();
    return kind == Kind::running || kind == Kind::paused;
}

void MacMonitorController::networkChanged(bool online) {
    if (!online) {
        return;
    }
    // Each waiter resumes through the loop, after this handler has finished.
    for (const auto& waiter : std::exchange(m_networkWaiters, {})) {
        waiter.resume(true);
    }
    const auto engine = m_engine;
    if (!engine || !engine->phase()->is(Kind::running)) {
        return;
    }
    if (*engine->isPlaceUnsure() || *engine->isAway()) {
        startTask([engine]() -> QCoro::Task<> { co_await engine->tick(); });
    } else if (*engine->savedReadingCount() > 0 || engine->isReconnecting()) {
        startTask([engine]() -> QCoro::Task<> { co_await engine->networkCameBack(); });
    }
}

QCoro::Task<bool> MacMonitorController::waitForNetwork(double limitSeconds) {
    if (m_deps.network->isOnline()) {
        co_return true;
    }
    const ResumeOnce<bool> waiter;
    m_networkWaiters.push_back(waiter);
    const auto scheduler = m_deps.scheduler;
    const auto wait = MacWait::duration(limitSeconds);
    startTask([scheduler, waiter, wait]() -> QCoro::Task<> {
        (void)co_await scheduler->sleep(wait, CancellationToken());
        waiter.resume(false);
    });
    co_return co_await waiter;
}

QCoro::Task<> MacMonitorController::housekeeping() {
    if (!m_engine || *m_pausedByPerson) {
        co_return;
    }
    const Date current = now();
    if (m_isPoweringOff && m_poweringOffAt && current - *m_poweringOffAt >= powerOffUndoAfter) {
        m_isPoweringOff = false;
        m_poweringOffAt.reset();
        m_powerOffWork.reset();
        if (m_engine->phase()->is(Kind::paused) && !m_isAsleep) {
            m_engine->resume(std::nullopt);
        }
    }
    const auto engine = m_engine;
    if (engine->phase()->is(Kind::pausedByServer)) {
        (void)co_await engine->retryAfterServerPause(false);
    }
}

void MacMonitorController::noteSleepStarted() {
    if (!m_sleptAt) {
        m_sleptAt = now();
    }
}

void MacMonitorController::noteWoke() {
    if (m_sleptAt && hasToken() && !*m_pausedByPerson) {
        const Date wokeAt = now();
        if (wokeAt - *m_sleptAt >= sleepNoticeAfter) {
            m_sleepNotice.set(SleepNotice{*m_sleptAt, wokeAt});
        }
    }
    m_sleptAt.reset();
}

void MacMonitorController::sleepNoticeSeen() {
    if (m_sleepNotice->has_value()) {
        m_sleepNotice.set(std::nullopt);
    }
}

// --- Helpers.

QString MacMonitorController::words(const MonitoringAPIError& error) {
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

MonitorTokenLookup MacMonitorController::token() const {
    return m_deps.identity->token();
}

bool MacMonitorController::hasToken() const {
    return m_deps.identity->hasToken();
}

void MacMonitorController::setPausedByPerson(bool paused) {
    m_pausedByPerson.set(paused);
    m_deps.defaults->setBoolean(pausedByPersonKey(), paused);
}

void MacMonitorController::setPlaceName(std::optional<QString> name) {
    if (name) {
        m_deps.defaults->setText(placeNameKey(), *name);
    } else {
        m_deps.defaults->remove(placeNameKey());
    }
    m_placeName.set(std::move(name));
}

void MacMonitorController::log(const QString& line) const {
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
    return m_deps.clock();
}

} // namespace qv
