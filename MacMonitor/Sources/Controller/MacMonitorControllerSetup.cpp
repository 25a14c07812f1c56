#include "MacMonitor/Sources/Controller/MacMonitorController.h"

#include "Core/Async/MonitorScheduler.h"
#include "Core/Monitoring/Client/MonitorPairingDeviceAPI.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "MacMonitor/Sources/Controller/MacMonitorIdentity.h"
#include "MacMonitor/Sources/Display/MacText.h"
#include "MacMonitor/Sources/Services/MacComputer.h"
#include "MacMonitor/Sources/Services/MacLoginItemControlling.h"
#include "Platform/Linux/FileSecretStore.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace qv {

namespace {

using namespace std::chrono_literals;

// How long a code whose expiry cannot be read stays valid after it arrived.
constexpr std::chrono::seconds unreadableExpiryLife = 600s;
// How far past its expiry a code is still polled.
constexpr std::chrono::seconds expiryMargin = 30s;
// The poll interval when the service gives none, and the bounds of one it gives.
constexpr std::int64_t defaultPollSeconds = 3;
constexpr std::int64_t shortestPollSeconds = 1;
// Longer than any code lives; keeps a huge interval from overflowing the wait.
constexpr std::int64_t longestPollSeconds = 24 * 60 * 60;

std::chrono::milliseconds pollInterval(std::optional<std::int64_t> pollEverySeconds) {
    const std::int64_t seconds = pollEverySeconds
                                     ? std::clamp(*pollEverySeconds, shortestPollSeconds, longestPollSeconds)
                                     : defaultPollSeconds;
    return std::chrono::seconds(seconds);
}

} // namespace

// --- Opening the window and asking for a code.

void MacMonitorController::openSetup() {
    m_message.set(std::nullopt);
    m_showStatus.set(false);
    // A code being requested or polled stays as it is.
    if (!m_setupStep->is(MacSetupStep::Kind::code) && !m_setupStep->is(MacSetupStep::Kind::gettingCode)) {
        m_setupStep.set(MacSetupStep::explain());
    }
    m_showSetup.set(true);
    if (m_deps.codeOnOpen && m_setupStep->is(MacSetupStep::Kind::explain)) {
        m_setupStep.set(MacSetupStep::gettingCode());
        const QPointer<MacMonitorController> self(this);
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->continueFromExplain();
            }
        });
    }
}

QCoro::Task<> MacMonitorController::continueFromExplain() {
    const QPointer<MacMonitorController> self(this);
    m_setupStep.set(MacSetupStep::gettingCode());
    if (const auto touch = m_deps.touchLocalNetwork) {
        co_await touch();
        if (!self) {
            co_return;
        }
    }
    co_await self->getCode();
}

QCoro::Task<> MacMonitorController::getCode() {
    const QPointer<MacMonitorController> self(this);
    m_message.set(std::nullopt);
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
        m_pairingTask.reset();
    }
    const int cycle = ++m_pairingCycle;
    m_setupStep.set(MacSetupStep::gettingCode());

    // A new secret for every code; only this request and the polls of its code carry it.
    PairingStartRequest request;
    request.deviceSecret = m_deps.makeSecret();
    request.name = MacComputer::clipped(m_deps.computerName ? m_deps.computerName() : QString());
    request.platform = MonitorPlatform::mac;
    request.appVersion = m_deps.appVersion ? m_deps.appVersion() : std::nullopt;
    const QString secret = request.deviceSecret;
    const QString timeZone = m_deps.timeZone ? m_deps.timeZone() : QString();

    const auto pairing = m_deps.pairing;
    // Calls are made in a statement of their own and then awaited: GCC 12 destroys an argument
    // made for a call inside a co_await expression twice.
    auto call = pairing->startPairing(std::move(request), timeZone);
    const auto answer = co_await std::move(call);
    if (!self || self->m_pairingCycle != cycle) {
        // The window closed or a newer code was asked for meanwhile.
        co_return;
    }

    if (!answer) {
        self->m_setupStep.set(MacSetupStep::expired());
        const auto* error = apiError(answer.error());
        self->m_message.set(error ? words(*error) : MacText::text("error.generic"));
        co_return;
    }

    const PairingStartResponse& started = *answer;
    const Date expiresAt = MonitorTime::parse(started.expiresAt).value_or(self->now() + unreadableExpiryLife);
    self->m_setupStep.set(MacSetupStep::code(started.code, expiresAt));

    const CancellationToken cancel;
    const auto interval = pollInterval(started.pollEverySeconds);
    TaskHandle handle = startTask(
        [self, pairingID = started.pairingId, secret, expiresAt, interval, cycle, cancel]() -> QCoro::Task<> {
            if (self) {
                auto loop = self->pollLoop(pairingID, secret, expiresAt, interval, cycle, cancel);
                co_await std::move(loop);
            }
        });
    self->m_pairingTask = OwnTask{std::move(handle), cancel};
}

// --- Polling.

QCoro::Task<> MacMonitorController::pollLoop(QString pairingID, QString secret, Date expiresAt,
                                             std::chrono::milliseconds interval, int cycle,
                                             CancellationToken cancel) {
    const QPointer<MacMonitorController> self(this);
    if (!m_deps.runsOwnLoop) {
        co_return;
    }
    const auto scheduler = m_deps.scheduler;
    const auto clock = m_deps.clock;
    const auto isCurrent = [&] { return self && !cancel.isCancelled() && self->m_pairingCycle == cycle; };

    while (isCurrent()) {
        // The wait ends no later than just after the code has run out, so an interval longer than
        // the code lives still ends the code on time.
        auto wait = interval;
        const auto untilRanOut =
            std::chrono::duration_cast<std::chrono::milliseconds>(expiresAt + expiryMargin + 1s - clock());
        if (untilRanOut > 0ms && untilRanOut < wait) {
            wait = untilRanOut;
        }
        auto sleep = scheduler->sleep(wait, cancel);
        co_await std::move(sleep);
        if (!isCurrent()) {
            break;
        }
        auto poll = self->pollOnce(pairingID, secret, expiresAt, cycle);
        const bool stop = co_await std::move(poll);
        if (stop) {
            break;
        }
    }

    // The loop has ended: the controller no longer holds it.
    if (self && self->m_pairingTask && self->m_pairingTask->cancel == cancel) {
        self->m_pairingTask.reset();
    }
}

QCoro::Task<bool> MacMonitorController::pollOnce(QString pairingID, QString secret, Date expiresAt,
                                                 int cycle) {
    const QPointer<MacMonitorController> self(this);
    const auto pairing = m_deps.pairing;
    auto call = pairing->pollPairing(PairingPollRequest{std::move(pairingID), std::move(secret)});
    const auto answer = co_await std::move(call);
    if (!self) {
        co_return true;
    }

    if (!answer) {
        if (self->m_pairingCycle != cycle) {
            co_return true;
        }
        const auto* error = apiError(answer.error());
        if (error && error->kind() != MonitoringAPIError::Kind::offline) {
            self->m_setupStep.set(MacSetupStep::expired());
            self->m_message.set(words(*error));
            co_return true;
        }
        // No connection, or a failure of another kind: the code stays until it has run out.
        co_return self->codeRanOut(expiresAt);
    }

    const PairingPollResponse& poll = *answer;
    // An empty token is no token.
    const bool carriesToken = poll.monitorToken && !poll.monitorToken->isEmpty();
    if (poll.status == PairingPollResponse::Status::ready && carriesToken && poll.monitor) {
        // The person has entered the code: this completes the pairing even when a newer code was
        // asked for or the window closed meanwhile.
        auto finish = self->finishPairing(*poll.monitorToken, *poll.monitor);
        co_await std::move(finish);
        co_return true;
    }
    if (self->m_pairingCycle != cycle) {
        co_return true;
    }
    switch (poll.status) {
    case PairingPollResponse::Status::waiting:
        co_return self->codeRanOut(expiresAt);
    case PairingPollResponse::Status::ready:
        // Ready without a token or a monitor.
        self->m_setupStep.set(MacSetupStep::expired());
        self->m_message.set(MacText::text("error.generic"));
        co_return true;
    case PairingPollResponse::Status::collected:
    case PairingPollResponse::Status::expired:
    case PairingPollResponse::Status::unknown:
        break;
    }
    self->m_setupStep.set(MacSetupStep::expired());
    co_return true;
}

bool MacMonitorController::codeRanOut(Date expiresAt) {
    if (now() > expiresAt + expiryMargin) {
        m_setupStep.set(MacSetupStep::expired());
        return true;
    }
    return false;
}

// --- Completing the pairing.

QCoro::Task<> MacMonitorController::finishPairing(QString token, PairingPollResponse::Tracker tracker) {
    const QPointer<MacMonitorController> self(this);
    // Whatever answers or polling of another code are still on their way have nothing left to do.
    ++m_pairingCycle;
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
        m_pairingTask.reset();
    }
    m_activity.set(Activity::settingUp);

    // The engine of an earlier pairing ends before the new token is stored, so none of its late
    // work can forget the new token or touch what belongs to the new pairing.
    dropEngine();
    const auto saved = co_await m_deps.identity->didRegister(tracker.id, tracker.name, token);
    if (!self) {
        co_return;
    }
    if (saved && *saved == MonitorKeychain::Holder::legacy) {
        log(QStringLiteral("no keyring took the device token; it is kept in a file only this user can "
                           "read (") +
            FileSecretStore::standardFolder() + QStringLiteral(")"));
    }
    if (!saved) {
        // Without a stored token the computer is not paired: the person can ask for a new code.
        m_setupStep.set(MacSetupStep::expired());
        m_message.set(MacText::text("error.generic"));
        m_activity.set(Activity::none);
        co_return;
    }

    // Readings, held readings and the engine's stored times of an earlier pairing do not belong to
    // this one.
    forgetLocalMonitoringData();
    const auto homeNetwork = m_deps.homeNetwork;
    homeNetwork->forget();
    const auto router = co_await homeNetwork->current();
    if (!self) {
        co_return;
    }
    if (router) {
        homeNetwork->remember(*router);
    }

    // Nor has a code asked for while the router was read.
    ++m_pairingCycle;
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
        m_pairingTask.reset();
    }

    setPausedByPerson(false);
    m_removedNotice.set(false);
    m_message.set(std::nullopt);
    setPlaceName(tracker.locationName);

    if (*m_startAtLoginOnSetup) {
        auto& loginItem = *m_deps.loginItem;
        const auto agent = loginItem.agent().status();
        const bool isOn = agent == MacAppService::Status::enabled ||
                          agent == MacAppService::Status::requiresApproval ||
                          loginItem.legacy().status() == MacAppService::Status::enabled;
        if (!isOn) {
            setLoginItem(true);
        }
    }

    makeEngine();
    m_engine->start(false);
    m_activity.set(Activity::none);

    if (m_deps.defaults->boolean(keepAwakeAskedKey()) != true) {
        m_deps.defaults->setBoolean(keepAwakeAskedKey(), true);
        m_askKeepAwake.set(true);
    }
    m_setupStep.set(MacSetupStep::done(tracker.locationName.value_or(MacText::text("status.default_place"))));
}

// --- Closing the window.

void MacMonitorController::setupClosed() {
    // Answers still on their way are dropped.
    ++m_pairingCycle;
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
        m_pairingTask.reset();
    }
    m_showSetup.set(false);
    m_askKeepAwake.set(false);
    m_setupStep.set(MacSetupStep::explain());
}

} // namespace qv
