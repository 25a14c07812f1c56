/*
 * Opens and closes the controller's pairing setup sheet, resetting which step the sheet shows and
 * cancelling any running pairing task when it closes.
 */
#include "MacMonitor/Sources/MacMonitorController.h"

namespace qv {

// Any shown message and the status view are cleared. A step already at code or gettingCode is
// kept, so reopening resumes pairing; any other step restarts at explain.
void MacMonitorController::openSetup() {
    m_message.set(std::nullopt);
    m_showStatus.set(false);
    if (!m_setupStep->is(MacSetupStep::Kind::code) && !m_setupStep->is(MacSetupStep::Kind::gettingCode)) {
        m_setupStep.set(MacSetupStep::explain());
    }
    m_showSetup.set(true);
}

QCoro::Task<> MacMonitorController::continueFromExplain() {
    co_return;
}

QCoro::Task<> MacMonitorController::getCode() {
    co_return;
}

QCoro::Task<bool> MacMonitorController::pollOnce(QString pairingID, QString secret, Date expiresAt,
                                                 int cycle) {
    Q_UNUSED(pairingID);
    Q_UNUSED(secret);
    Q_UNUSED(expiresAt);
    Q_UNUSED(cycle);
    co_return true;
}

QCoro::Task<> MacMonitorController::finishPairing(QString token, PairingPollResponse::Tracker tracker) {
    Q_UNUSED(token);
    Q_UNUSED(tracker);
    co_return;
}

bool MacMonitorController::codeRanOut(Date expiresAt) {
    Q_UNUSED(expiresAt);
    return false;
}

// The cycle count moves on, and a running pairing task is cancelled through its token and dropped.
// The sheet, the keep-awake question and the step then go back to their starting state, so the
// next openSetup begins at explain.
void MacMonitorController::setupClosed() {
    ++m_pairingCycle;
    if (m_pairingTask) {
        m_pairingTask->cancel.cancel();
        m_pairingTask.reset();
    }
    m_showSetup.set(false);
    m_askKeepAwake.set(false);
    m_setupStep.set(MacSetupStep::explain());
}

QCoro::Task<> MacMonitorController::pollLoop(QString pairingID, QString secret, Date expiresAt,
                                             std::chrono::milliseconds interval, int cycle,
                                             CancellationToken cancel) {
    Q_UNUSED(pairingID);
    Q_UNUSED(secret);
    Q_UNUSED(expiresAt);
    Q_UNUSED(interval);
    Q_UNUSED(cycle);
    Q_UNUSED(cancel);
    co_return;
}

} // namespace qv
