#pragma once

#include "Core/Async/MonitorScheduler.h"
#include "Core/Async/SharedCompletion.h"
#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Records/MonitoringModels.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace qv::test {

// An in-process monitoring service for engine tests. Every call is recorded. Each call takes the
// next scripted outcome of its endpoint when there is one, else the stateful default: readings are
// stored by their time (accepted or duplicates), readings dated too far ahead are refused as
// "too_far_in_future", and status and event answers come from `device`. A gate holds calls until
// the test releases them; a stall waits in virtual time and then fails as offline.
class FakeMonitorDeviceAPI : public MonitorDeviceAPI {
public:
    enum class Endpoint { readings, state, status, remove };

    struct Call {
        Endpoint endpoint;
        QString token;
        Date calledAt{};
        // readings: the batch's times
        QStringList takenAt;
        // state: the event and its time
        std::optional<MonitorStateEvent> event;
        std::optional<Date> at;
        bool withPower = false;
        // Whether the call was answered with a record (set once it ends).
        std::optional<bool> answered;
        std::uint64_t id = 0;
    };

    // An error that is no MonitoringAPIError.
    struct OtherError {};
    // Waits this long in virtual time, then fails as offline (a request that never got an answer).
    struct Stall {
        std::chrono::milliseconds wait;
    };
    // What one scripted call ends with. `Default` lets the stateful service answer.
    struct Default {};
    using Outcome = std::variant<Default, MonitorReadingsResponse, MonitorDeviceStatus, MonitoringAPIError,
                                 OtherError, Stall>;

    // A gate that holds calls of one endpoint until released.
    class Gate {
    public:
        // Lets every held call (and later ones) go on with its outcome.
        void release() const { m_open.set(); }
        // How many calls wait at the gate now.
        std::size_t waiting() const { return m_open.waitingCount(); }
        SharedCompletion<> m_open;
    };

    FakeMonitorDeviceAPI(std::function<Date()> clock, std::shared_ptr<MonitorScheduler> scheduler);

    QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
    sendReadings(std::vector<MonitorReading> readings, std::optional<MonitorPowerState> power,
                 QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> sendState(MonitorStateEvent event,
                                                                 std::optional<Date> at,
                                                                 std::optional<MonitorPowerState> power,
                                                                 QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> status(QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeleteResponse>> removeSelf(QString token) override;

    // Scripts the next calls of an endpoint, in order.
    void script(Endpoint endpoint, Outcome outcome, int times = 1);
    // Drops every scripted outcome not used yet.
    void clearScripts() { m_scripts.clear(); }
    // Holds the next calls of an endpoint (all of them until released).
    Gate hold(Endpoint endpoint);
    // Every call of any endpoint fails as given until the clock reaches `until` (a spell). A spell
    // still running that ends later is kept.
    void failUntil(Date until, MonitoringAPIError error);

    // The status every state event and status request answers with (and the readings answers take
    // the fields that belong to them). One-shot directives are delivered once, then cleared.
    MonitorDeviceStatus device;
    bool checkNowOnce = false;
    bool relearnOnce = false;
    std::optional<double> readingsRetryAfterSeconds;
    // Readings dated later than now plus this are refused as lying too far in the future.
    std::chrono::seconds futureTolerance{300};

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> callsTo(Endpoint endpoint) const;
    // The endpoint names of the calls in order: "readings", "state:woke_up", "status", ...
    QStringList callOrder() const;
    void clearCalls() { m_calls.clear(); }
    // Every reading time the service stored, and how many times each was offered.
    const std::map<QString, int>& stored() const { return m_stored; }
    std::size_t calls(Endpoint endpoint) const { return callsTo(endpoint).size(); }
    // How many calls are under way now (waiting at a gate or stalled).
    int inFlight() const { return m_inFlight; }

private:
    template <typename T>
    QCoro::Task<MonitoringResult<T>> answer(Call call, std::function<MonitoringResult<T>()> byDefault);
    MonitorDeviceStatus takeStatus();

    std::function<Date()> m_clock;
    std::shared_ptr<MonitorScheduler> m_scheduler;
    std::vector<Call> m_calls;
    std::map<Endpoint, std::deque<Outcome>> m_scripts;
    std::map<Endpoint, Gate> m_gates;
    std::optional<std::pair<Date, MonitoringAPIError>> m_spell;
    std::map<QString, int> m_stored;
    int m_inFlight = 0;
    std::uint64_t m_nextId = 1;
    void record(Call& call);
    void markAnswered(std::uint64_t id, bool answered);
};

QString endpointName(FakeMonitorDeviceAPI::Endpoint endpoint);

} // namespace qv::test
