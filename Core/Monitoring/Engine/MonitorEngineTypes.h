#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"
#include "Platform/SecretStore.h"

#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace qv {

// Why monitoring ended: the service no longer wants the device, revoked it or refused its token,
// or no token was stored at start.
enum class MonitorEngineStopReason { removed };

// What the engine is doing. Two phases are equal when they are the same case with equal values.
class MonitorEnginePhase {
public:
    enum class Kind {
        paused,         // the person paused, or the computer sleeps or powers off; since when
        pausedByServer, // the service told the device to stop sending; until when it asks again
        stopped,        // monitoring has ended, with a reason
        idle,           // created, not started
        running,        // taking readings and sending
        lowBattery,     // stopped itself on a nearly empty battery
    };

    static MonitorEnginePhase paused(Date since) { return {Kind::paused, since, {}}; }
    static MonitorEnginePhase pausedByServer(Date until) { return {Kind::pausedByServer, until, {}}; }
    static MonitorEnginePhase stopped(MonitorEngineStopReason reason) { return {Kind::stopped, {}, reason}; }
    static MonitorEnginePhase idle() { return {Kind::idle, {}, {}}; }
    static MonitorEnginePhase running() { return {Kind::running, {}, {}}; }
    static MonitorEnginePhase lowBattery() { return {Kind::lowBattery, {}, {}}; }

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // `paused`: since when; `pausedByServer`: until when; absent for the other cases.
    std::optional<Date> date() const {
        return m_kind == Kind::paused || m_kind == Kind::pausedByServer ? std::optional<Date>(m_date)
                                                                        : std::nullopt;
    }
    // `stopped` only.
    std::optional<MonitorEngineStopReason> stopReason() const {
        return m_kind == Kind::stopped ? std::optional(m_reason) : std::nullopt;
    }

    bool operator==(const MonitorEnginePhase& other) const {
        return m_kind == other.m_kind && date() == other.date() && stopReason() == other.stopReason();
    }

private:
    MonitorEnginePhase(Kind kind, Date date, MonitorEngineStopReason reason)
        : m_kind(kind)
        , m_date(date)
        , m_reason(reason) {}

    Kind m_kind;
    Date m_date;
    MonitorEngineStopReason m_reason;
};

// How monitoring last resumed.
struct MonitorEngineNotice {
    enum class Kind { resumedAfterPause, resumedAfterRelaunch };
    Kind kind = Kind::resumedAfterRelaunch;
    // resumedAfterPause only: when the pause began and when it ended.
    Date from{};
    Date to{};

    static MonitorEngineNotice resumedAfterPause(Date from, Date to) {
        return {Kind::resumedAfterPause, from, to};
    }
    static MonitorEngineNotice resumedAfterRelaunch() { return {Kind::resumedAfterRelaunch, {}, {}}; }

    bool operator==(const MonitorEngineNotice& other) const {
        return kind == other.kind &&
               (kind == Kind::resumedAfterRelaunch || (from == other.from && to == other.to));
    }
};

// The token store could not be read now (locked or not answering). Not the same as "no token": a
// store that is unavailable never counts as the device being removed.
struct TokenStoreUnavailable {
    // Why, so the person can be told what to do about it.
    SecretStoreFailure::Cause cause = SecretStoreFailure::Cause::other;
};

// The device token as read now: present, absent (no device registered), or unavailable.
using MonitorTokenLookup = std::expected<std::optional<QString>, TokenStoreUnavailable>;
using MonitorTokenProvider = std::function<MonitorTokenLookup()>;

} // namespace qv
