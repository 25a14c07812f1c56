#pragma once

#include "Core/Async/CancellationToken.h"
#include "Core/Async/MonitorScheduler.h"
#include "Core/Monitoring/Client/MonitorPairingDeviceAPI.h"
#include "Core/Monitoring/Client/MonitoringAPIError.h"
#include "Core/Monitoring/Records/MonitorTime.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qv::test {

// The pairing side of the monitoring service for controller tests. Every call is recorded when it
// begins. Each call takes the next scripted answer of its endpoint; without one, a start answers
// with a fresh pairing ("pairing-N", code "CODE-N", expiring ten minutes after the call, no poll
// interval) and a poll answers `waiting`. A scripted answer may wait in virtual time before it
// comes, so a test can make an earlier call answer after a later one.
class FakePairingDeviceAPI : public MonitorPairingDeviceAPI {
public:
    // A failure that is no MonitoringAPIError.
    struct OtherError {};
    using StartOutcome = std::variant<PairingStartResponse, MonitoringAPIError, OtherError>;
    using PollOutcome = std::variant<PairingPollResponse, MonitoringAPIError, OtherError>;

    template <typename Outcome>
    struct Scripted {
        Outcome outcome;
        std::chrono::milliseconds delay{0};
    };

    struct StartCall {
        PairingStartRequest request;
        QString timeZone;
        Date calledAt{};
    };
    struct PollCall {
        PairingPollRequest request;
        Date calledAt{};
    };

    FakePairingDeviceAPI(std::function<Date()> clock, std::shared_ptr<MonitorScheduler> scheduler)
        : m_clock(std::move(clock))
        , m_scheduler(std::move(scheduler)) {}

    void scriptStart(StartOutcome outcome, std::chrono::milliseconds delay = {}) {
        m_starts.push_back({std::move(outcome), delay});
    }
    void scriptPoll(PollOutcome outcome, std::chrono::milliseconds delay = {}, int times = 1) {
        for (int i = 0; i < times; ++i) {
            m_polls.push_back({outcome, delay});
        }
    }

    static PairingPollResponse answer(PairingPollResponse::Status status) {
        PairingPollResponse response;
        response.status = status;
        return response;
    }
    static PairingPollResponse ready(std::optional<QString> token,
                                     std::optional<PairingPollResponse::Tracker> monitor) {
        PairingPollResponse response = answer(PairingPollResponse::Status::ready);
        response.monitorToken = std::move(token);
        response.monitor = std::move(monitor);
        return response;
    }
    static PairingStartResponse started(QString pairingId, QString code, QString expiresAt,
                                        std::optional<std::int64_t> pollEverySeconds = std::nullopt) {
        return PairingStartResponse{std::move(pairingId), std::move(code), std::move(expiresAt),
                                    pollEverySeconds};
    }

    QCoro::Task<MonitoringResult<PairingStartResponse>> startPairing(PairingStartRequest request,
                                                                     QString timeZone) override {
        const Date calledAt = m_clock();
        m_startCalls.push_back({request, timeZone, calledAt});
        const auto number = m_startCalls.size();
        Scripted<StartOutcome> next{started(QStringLiteral("pairing-%1").arg(number),
                                            QStringLiteral("CODE-%1").arg(number),
                                            MonitorTime::string(calledAt + std::chrono::minutes(10)).value()),
                                    {}};
        if (!m_starts.empty()) {
            next = std::move(m_starts.front());
            m_starts.pop_front();
        }
        // Made apart from the await: GCC 12 destroys an argument made inside a co_await twice.
        auto delivery = deliver<PairingStartResponse>(std::move(next));
        co_return co_await std::move(delivery);
    }

    QCoro::Task<MonitoringResult<PairingPollResponse>> pollPairing(PairingPollRequest request) override {
        m_pollCalls.push_back({request, m_clock()});
        Scripted<PollOutcome> next{answer(PairingPollResponse::Status::waiting), {}};
        if (!m_polls.empty()) {
            next = std::move(m_polls.front());
            m_polls.pop_front();
        }
        auto delivery = deliver<PairingPollResponse>(std::move(next));
        co_return co_await std::move(delivery);
    }

    const std::vector<StartCall>& startCalls() const { return m_startCalls; }
    const std::vector<PollCall>& pollCalls() const { return m_pollCalls; }

private:
    template <typename Record, typename Outcome>
    QCoro::Task<MonitoringResult<Record>> deliver(Scripted<Outcome> scripted) {
        // The scheduler may go before the call ends; keep it for the wait.
        const auto scheduler = m_scheduler;
        if (scripted.delay.count() > 0) {
            const CancellationToken never;
            auto wait = scheduler->sleep(scripted.delay, never);
            co_await std::move(wait);
        }
        if (const auto* record = std::get_if<Record>(&scripted.outcome)) {
            co_return *record;
        }
        if (const auto* error = std::get_if<MonitoringAPIError>(&scripted.outcome)) {
            co_return std::unexpected(MonitoringFailure(*error));
        }
        co_return std::unexpected(MonitoringFailure(EncodingError{QStringLiteral("scripted failure")}));
    }

    std::function<Date()> m_clock;
    std::shared_ptr<MonitorScheduler> m_scheduler;
    std::deque<Scripted<StartOutcome>> m_starts;
    std::deque<Scripted<PollOutcome>> m_polls;
    std::vector<StartCall> m_startCalls;
    std::vector<PollCall> m_pollCalls;
};

} // namespace qv::test
