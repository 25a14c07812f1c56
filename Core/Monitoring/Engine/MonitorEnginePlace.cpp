// The engine's three places: at home, away (another router) and unsure (the router cannot be told).

#include "Core/Monitoring/Engine/MonitorEngine.h"

#include "Core/Monitoring/Engine/MonitorEngineTime.h"
#include "Core/Monitoring/Engine/MonitorHomeNetworkChecking.h"
#include "Core/Monitoring/Engine/MonitorProbing.h"
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

namespace qv {

using engine_time::secondsFrom;

// Returns true when anything changed, so the caller knows to flush. Held readings move into the
// main buffer stamped with now, the unsure state is cleared, and a backHome event is queued when
// either the engine or the service still counts the computer as away.
QCoro::Task<bool> MonitorEngine::arrivedHome() {
    if (gone()) {
        co_return false;
    }
    const bool wasAway = *m_isAway;
    m_isAway.set(false);
    const auto held = m_held->all();
    bool changed = false;
    if (*m_isPlaceUnsure || !held.empty()) {
        if (!held.empty()) {
            m_buffer->append(held, now());
            refreshSavedCount();
        }
        m_held->removeAll();
        m_heldReadingCount.set(0);
        setUnsureSince(std::nullopt);
        m_isPlaceUnsure.set(false);
        changed = true;
    }
    // m_serverToldAway covers the case where the local away flag is already clear but the last
    // event queued for the service was away.
    if (wasAway || m_serverToldAway) {
        queue(MonitorStateEvent::backHome, now());
        m_schedule.lastStatusCheckAt.reset();
        changed = true;
    }
    co_return changed;
}

// The away event is dated from when the place became unsure, or from now if that time lies ahead
// of now. For example, unsure since 10:00 and now 10:05 sends away at 10:00.
QCoro::Task<> MonitorEngine::leftHome(Date now) {
    if (gone()) {
        co_return;
    }
    auto self = shared_from_this();
    m_schedule.lastReadingAt = now;
    m_schedule.extraReadingAt.reset();
    const Date movedAt = engine_time::notBeyond(m_unsureSince, now).value_or(now);
    // Held readings are discarded, not moved: they were taken at the place now known to be away.
    m_held->removeAll();
    m_heldReadingCount.set(0);
    setUnsureSince(std::nullopt);
    m_isPlaceUnsure.set(false);
    m_isAway.set(true);
    // On the first departure, queue sets m_serverToldAway, so later calls take the path below.
    if (!m_serverToldAway) {
        queue(MonitorStateEvent::away, movedAt);
        co_await flush(false);
        if (gone()) {
            co_return;
        }
        m_lastAwayStatusAt = this->now();
        co_return;
    }
    if (!m_pendingEvents.empty() || m_buffer->count() > 0) {
        co_await flush(false);
        if (gone()) {
            co_return;
        }
    }
    // While away, the status is checked at most every 300 s. For example, last checked at 10:00:
    // at 10:04 the check is skipped, at 10:05 it runs. The time is stamped before the await so an
    // overlapping call skips it.
    if (!m_lastAwayStatusAt || secondsFrom(*m_lastAwayStatusAt, now) >= 300) {
        m_lastAwayStatusAt = now;
        co_await checkStatus();
    }
}

// Readings that fall due go to the held buffer instead of the main one. The unsure time is stamped
// only on entry, so it keeps the start of the unsure spell.
QCoro::Task<> MonitorEngine::holdWhileUnsure(Date now) {
    if (gone()) {
        co_return;
    }
    auto self = shared_from_this();
    if (!*m_isPlaceUnsure) {
        m_isPlaceUnsure.set(true);
        setUnsureSince(now);
    }
    if (!m_schedule.isReadingDue(now)) {
        co_return;
    }
    // The schedule is stamped before the reading is awaited, so a step that interleaves does not
    // take a second reading.
    m_schedule.lastReadingAt = now;
    m_schedule.extraReadingAt.reset();
    const MonitorReading reading = co_await m_probe->takeReading(now, false);
    if (gone()) {
        co_return;
    }
    // A place settled while the reading was taken drops it.
    if (*m_isPlaceUnsure) {
        m_held->append({reading}, now);
        refreshHeldCount();
        m_lastReading.set(reading);
        m_lastReadingAt.set(now);
    }
}

// Returns true once a router was adopted, even when arrivedHome changed nothing. A flush follows
// only a change, and a step runs only while running.
QCoro::Task<bool> MonitorEngine::relearnHomeNetwork() {
    if (gone() || !m_homeNetwork) {
        co_return false;
    }
    auto self = shared_from_this();
    const auto current = co_await m_homeNetwork->current();
    if (gone() || !current) {
        co_return false;
    }
    m_homeNetwork->remember(*current);
    if (co_await arrivedHome()) {
        if (gone()) {
            co_return false;
        }
        co_await flush(false);
    }
    if (gone()) {
        co_return false;
    }
    if (m_phase->is(Phase::Kind::running)) {
        co_await tick();
    }
    co_return true;
}

} // namespace qv
