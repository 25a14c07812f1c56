/*
 * Scripts a monitoring server for engine tests. Each endpoint method records a Call with a fresh
 * id and the clock's time, then hands it to answer. answer picks an outcome (the next scripted one
 * for that endpoint, else the failure spell while it lasts, else the default), may wait on the
 * endpoint's gate, and marks the call answered or not. Defaults come from the public `device`
 * status, whose one-shot flags takeStatus clears, and from m_stored, which counts readings by
 * their taken-at string across all calls.
 */
#include "Tests/Support/FakeMonitorDeviceAPI.h"

#include <algorithm>

namespace qv::test {

// Gives the names that callOrder lists.
QString endpointName(FakeMonitorDeviceAPI::Endpoint endpoint) {
    switch (endpoint) {
    case FakeMonitorDeviceAPI::Endpoint::readings:
        return QStringLiteral("readings");
    case FakeMonitorDeviceAPI::Endpoint::state:
        return QStringLiteral("state");
    case FakeMonitorDeviceAPI::Endpoint::status:
        return QStringLiteral("status");
    case FakeMonitorDeviceAPI::Endpoint::remove:
        return QStringLiteral("remove");
    }
    return {};
}

FakeMonitorDeviceAPI::FakeMonitorDeviceAPI(std::function<Date()> clock,
                                           std::shared_ptr<MonitorScheduler> scheduler)
    : m_clock(std::move(clock))
    , m_scheduler(std::move(scheduler)) {
    device.state = MonitorState::active;
    device.wanted = true;
}

// Appends `times` copies, so outcomes are used first in, first out for each endpoint. A count of
// zero or less adds nothing.
void FakeMonitorDeviceAPI::script(Endpoint endpoint, Outcome outcome, int times) {
    for (int i = 0; i < times; ++i) {
        m_scripts[endpoint].push_back(outcome);
    }
}

FakeMonitorDeviceAPI::Gate FakeMonitorDeviceAPI::hold(Endpoint endpoint) {
    Gate gate;
    // A later hold on the same endpoint replaces the earlier gate for the calls that arrive after
    // it.
    m_gates[endpoint] = gate;
    return gate;
}

void FakeMonitorDeviceAPI::failUntil(Date until, MonitoringAPIError error) {
    // A spell that lasts longer stays: spells overlap, they do not cut each other short.
    if (m_spell && m_spell->first > until && m_clock() < m_spell->first) {
        return;
    }
    m_spell.emplace(until, std::move(error));
}

std::vector<FakeMonitorDeviceAPI::Call> FakeMonitorDeviceAPI::callsTo(Endpoint endpoint) const {
    std::vector<Call> found;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(found),
                 [endpoint](const Call& call) { return call.endpoint == endpoint; });
    return found;
}

QStringList FakeMonitorDeviceAPI::callOrder() const {
    QStringList order;
    for (const auto& call : m_calls) {
        QString name = endpointName(call.endpoint);
        if (call.event) {
            // For example, a state call reads "state:" plus the event's wire string; other
            // endpoints show the name alone.
            name += u':' + QString::fromUtf8(wireString(*call.event));
        }
        order.append(name);
    }
    return order;
}

void FakeMonitorDeviceAPI::record(Call& call) {
    // Since the Call is taken by reference, the caller's Call gets the id too; answer later finds
    // the stored copy by that id.
    call.id = m_nextId++;
    m_calls.push_back(call);
}

void FakeMonitorDeviceAPI::markAnswered(std::uint64_t id, bool answered) {
    const auto found =
        std::find_if(m_calls.rbegin(), m_calls.rend(), [id](const Call& call) { return call.id == id; });
    if (found != m_calls.rend()) {
        found->answered = answered;
    }
}

MonitorDeviceStatus FakeMonitorDeviceAPI::takeStatus() {
    MonitorDeviceStatus status = device;
    // checkNowOnce and relearnOnce reach only the first status taken after they are set; `device`
    // itself stays unchanged.
    if (checkNowOnce) {
        status.checkNow = true;
        checkNowOnce = false;
    }
    if (relearnOnce) {
        status.relearnHomeNetwork = true;
        relearnOnce = false;
    }
    return status;
}

template <typename T>
QCoro::Task<MonitoringResult<T>>
FakeMonitorDeviceAPI::answer(Call call, std::function<MonitoringResult<T>()> byDefault) {
    const Endpoint endpoint = call.endpoint;
    Outcome outcome = Default{};
    // The outcome is fixed when the call arrives, before any gate wait. A scripted outcome always
    // wins, and the spell applies only while the clock is before its end.
    if (auto& script = m_scripts[endpoint]; !script.empty()) {
        outcome = script.front();
        script.pop_front();
    } else if (m_spell && m_clock() < m_spell->first) {
        outcome = m_spell->second;
    }
    // m_inFlight also covers the gate wait and a stall, so a test can see the calls still pending.
    ++m_inFlight;
    // An already open gate lets the call through without suspending.
    if (auto gate = m_gates.find(endpoint); gate != m_gates.end() && !gate->second.m_open.isSet()) {
        const SharedCompletion<> open = gate->second.m_open;
        co_await open;
    }
    // A stall waits on the scheduler for its duration, then fails as offline and is recorded as
    // unanswered.
    if (const auto* stall = std::get_if<Stall>(&outcome)) {
        co_await m_scheduler->sleep(stall->wait, CancellationToken());
        --m_inFlight;
        markAnswered(call.id, false);
        co_return std::unexpected(MonitoringFailure(MonitoringAPIError::offline()));
    }
    --m_inFlight;
    const bool fails =
        std::holds_alternative<MonitoringAPIError>(outcome) || std::holds_alternative<OtherError>(outcome);
    // Scripted errors are recorded as unanswered; defaults and scripted responses are recorded as
    // answered.
    markAnswered(call.id, !fails);
    if (const auto* error = std::get_if<MonitoringAPIError>(&outcome)) {
        co_return std::unexpected(MonitoringFailure(*error));
    }
    if (std::holds_alternative<OtherError>(outcome)) {
        // OtherError comes back as an encoding failure rather than an API error.
        co_return std::unexpected(MonitoringFailure(EncodingError{QStringLiteral("not finite")}));
    }
    // Only readings and status responses can be scripted. A scripted value of another type, or of
    // another endpoint's type, falls through to the default.
    if constexpr (std::is_same_v<T, MonitorReadingsResponse> || std::is_same_v<T, MonitorDeviceStatus>) {
        if (const auto* scripted = std::get_if<T>(&outcome)) {
            co_return *scripted;
        }
    }
    // The default runs only here, so the stored counts and the one-shot flags change only for
    // calls that reach it.
    co_return byDefault();
}

QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
FakeMonitorDeviceAPI::sendReadings(std::vector<MonitorReading> readings,
                                   std::optional<MonitorPowerState> power, QString token) {
    Call call{Endpoint::readings, token, m_clock()};
    for (const auto& reading : readings) {
        call.takenAt.append(reading.takenAt);
    }
    call.withPower = power.has_value();
    record(call);
    // Named before the await: a temporary closure inside a co_await expression is not safe here.
    std::function<MonitoringResult<MonitorReadingsResponse>()> byDefault = [this, readings] {
        MonitorReadingsResponse response;
        // The clock is read when the answer is built, after any gate wait, not when the call was
        // made.
        const Date limit = m_clock() + futureTolerance;
        for (std::size_t index = 0; index < readings.size(); ++index) {
            const auto& takenAt = readings[index].takenAt;
            const auto time = MonitorTime::parse(takenAt);
            // A reading too far ahead is rejected with its index and is not stored. A takenAt that
            // does not parse is never rejected.
            if (time && *time > limit) {
                response.rejected.push_back(
                    {static_cast<std::int64_t>(index), takenAt, QStringLiteral("too_far_in_future")});
                continue;
            }
            // Counts are kept per takenAt string across all calls. For example, sending [A, A]
            // gives accepted 1 and duplicates 1, and sending A again later gives duplicates 1.
            if (m_stored[takenAt]++ == 0) {
                ++response.accepted;
            } else {
                ++response.duplicates;
            }
        }
        const MonitorDeviceStatus status = takeStatus();
        response.monitorId = status.monitorId;
        response.state = status.state;
        response.wanted = status.wanted;
        response.reason = status.reason;
        response.relearnHomeNetwork = status.relearnHomeNetwork;
        response.update = status.update;
        response.checkNow = status.checkNow;
        // The retry hint comes from readingsRetryAfterSeconds, not from the status.
        response.retryAfterSeconds = readingsRetryAfterSeconds;
        return MonitoringResult<MonitorReadingsResponse>(response);
    };
    co_return co_await answer<MonitorReadingsResponse>(call, std::move(byDefault));
}

QCoro::Task<MonitoringResult<MonitorDeviceStatus>>
FakeMonitorDeviceAPI::sendState(MonitorStateEvent event, std::optional<Date> at,
                                std::optional<MonitorPowerState> power, QString token) {
    Call call{Endpoint::state, token, m_clock()};
    call.event = event;
    call.at = at;
    call.withPower = power.has_value();
    record(call);
    std::function<MonitoringResult<MonitorDeviceStatus>()> byDefault = [this] {
        return MonitoringResult<MonitorDeviceStatus>(takeStatus());
    };
    co_return co_await answer<MonitorDeviceStatus>(call, std::move(byDefault));
}

QCoro::Task<MonitoringResult<MonitorDeviceStatus>> FakeMonitorDeviceAPI::status(QString token) {
    Call call{Endpoint::status, token, m_clock()};
    record(call);
    std::function<MonitoringResult<MonitorDeviceStatus>()> byDefault = [this] {
        return MonitoringResult<MonitorDeviceStatus>(takeStatus());
    };
    co_return co_await answer<MonitorDeviceStatus>(call, std::move(byDefault));
}

QCoro::Task<MonitoringResult<MonitorDeleteResponse>> FakeMonitorDeviceAPI::removeSelf(QString token) {
    Call call{Endpoint::remove, token, m_clock()};
    record(call);
    std::function<MonitoringResult<MonitorDeleteResponse>()> byDefault = [] {
        // Removal answers an empty response and leaves `device` as it is.
        return MonitoringResult<MonitorDeleteResponse>(MonitorDeleteResponse{});
    };
    co_return co_await answer<MonitorDeleteResponse>(call, std::move(byDefault));
}

} // namespace qv::test
