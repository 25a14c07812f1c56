/*
 * A test scheduler whose clock moves only when advance, advanceTo or runUntilIdle is called. It
 * keeps sleeps in a map ordered by wake instant and then by start counter. Ending a sleep only
 * schedules its coroutine on the loop, so the driving methods alternate between running posted
 * work and waking the next due sleep until neither is left.
 */
#include "Core/Async/VirtualMonitorScheduler.h"

#include "Core/Async/PostedWork.h"
#include "Core/Async/SleepWaiter.h"

#include <QCoreApplication>

#include <algorithm>

namespace qv {

namespace {

// Rounds of posted work after which runUntilIdle gives up: far beyond any real test.
constexpr int busyRounds = 1'000'000;

} // namespace

VirtualMonitorScheduler::VirtualMonitorScheduler(MonotonicInstant start)
    : m_now(start) {
}

VirtualMonitorScheduler::~VirtualMonitorScheduler() = default;

MonotonicInstant VirtualMonitorScheduler::now() const {
    return m_now;
}

QCoro::Task<bool> VirtualMonitorScheduler::sleep(MonotonicDuration duration, CancellationToken cancel) {
    auto waiter = std::make_shared<detail::SleepWaiter>();
    waiter->watch(cancel);
    // If watch has already ended the waiter, nothing is queued and the sleep returns false.
    if (waiter->isFinished()) {
        co_return false;
    }
    // The queue holds the waiter, not this scheduler's frame: a sleep whose scheduler is gone
    // still ends by its cancel.
    m_sleeps.emplace(std::pair(m_now + std::max(duration, MonotonicDuration::zero()), m_nextOrder++), waiter);
    co_return co_await *waiter;
}

void VirtualMonitorScheduler::advance(MonotonicDuration step) {
    advanceTo(m_now + std::max(step, MonotonicDuration::zero()));
}

// Example: at instant 0 with sleeps due at 5 and 8, advanceTo(10) moves to 5 and runs, then to 8
// and runs, then to 10, so the observer sees steps of 5, 3 and 2. A sleep started on the way that
// is due before 10 is found by the next pass of the loop.
void VirtualMonitorScheduler::advanceTo(MonotonicInstant instant) {
    runUntilIdle();
    while (true) {
        dropEnded();
        if (m_sleeps.empty() || m_sleeps.begin()->first.first > instant) {
            break;
        }
        moveTo(m_sleeps.begin()->first.first);
        runUntilIdle();
    }
    moveTo(instant);
    runUntilIdle();
}

// Pending posted work always goes first, and a due sleep is woken only when none is pending. Each
// pass of either kind uses up one round.
bool VirtualMonitorScheduler::runUntilIdle() {
    for (int round = 0; round < busyRounds; ++round) {
        if (pendingPostedWork() > 0) {
            QCoreApplication::sendPostedEvents();
            continue;
        }
        if (!wakeNextDueBy(m_now)) {
            return true;
        }
    }
    qWarning("VirtualMonitorScheduler: posted work did not stop coming");
    return false;
}

std::optional<MonotonicInstant> VirtualMonitorScheduler::nextWake() {
    dropEnded();
    if (m_sleeps.empty()) {
        return std::nullopt;
    }
    return m_sleeps.begin()->first.first;
}

// Cancelled sleeps stay in the map until dropEnded runs, so finished ones are filtered out here.
std::size_t VirtualMonitorScheduler::pendingSleeps() {
    return static_cast<std::size_t>(std::count_if(
        m_sleeps.begin(), m_sleeps.end(), [](const auto& entry) { return !entry.second->isFinished(); }));
}

void VirtualMonitorScheduler::moveTo(MonotonicInstant instant) {
    if (instant <= m_now) {
        return;
    }
    const auto step = instant - m_now;
    m_now = instant;
    if (m_observer) {
        m_observer(m_now, step);
    }
}

void VirtualMonitorScheduler::dropEnded() {
    std::erase_if(m_sleeps, [](const auto& entry) { return entry.second->isFinished(); });
}

bool VirtualMonitorScheduler::wakeNextDueBy(MonotonicInstant limit) {
    dropEnded();
    if (m_sleeps.empty() || m_sleeps.begin()->first.first > limit) {
        return false;
    }
    // The waiter is copied out before its entry is erased, so it stays alive while finish runs.
    auto waiter = m_sleeps.begin()->second;
    m_sleeps.erase(m_sleeps.begin());
    waiter->finish(true);
    return true;
}

} // namespace qv
