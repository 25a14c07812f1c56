// The engine with the real HTTP client against the stand-in monitoring service on loopback, in
// virtual time: the engine's clock and waits are virtual, each request is real.

#include "Core/Async/PostedWork.h"
#include "Core/Monitoring/Client/MonitoringHTTPClient.h"
#include "Tests/Engine/EngineRig.h"
#include "Tests/Engine/SoakLedger.h"
#include "Tests/Support/QtPrinters.h"
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

#include <atomic>
#include <iostream>
#include <map>
#include <random>

namespace qv::test {
namespace {

using Event = MonitorStateEvent;
using standin::ConnectionFault;
using standin::ErrorAnswer;
using standin::StandInService;

// Passes every call to the real client, counts the calls under way and notes what the service
// answered, for the ledger.
class RecordingDeviceAPI : public MonitorDeviceAPI {
public:
    explicit RecordingDeviceAPI(std::shared_ptr<MonitorDeviceAPI> inner, std::function<Date()> clock)
        : m_inner(std::move(inner))
        , m_clock(std::move(clock)) {}

    // Counts the call and forwards it. On a successful answer to a non-empty batch, it records as
    // delivered every reading except those rejected as too_far_in_future. Example: for three
    // readings where index 1 comes back too_far_in_future, readings 0 and 2 count as delivered and
    // tooFarInFuture grows by one.
    QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
    sendReadings(std::vector<MonitorReading> readings, std::optional<MonitorPowerState> power,
                 QString token) override {
        ++inFlight;
        ++requests;
        // The readings are moved into the inner call, so a copy is kept for the ledger afterwards.
        const auto batch = readings;
        auto result = co_await m_inner->sendReadings(std::move(readings), std::move(power), token);
        --inFlight;
        // Failed calls record nothing. The non-empty check also guards batch.back() below.
        if (result && !batch.empty()) {
            QSet<std::int64_t> refused;
            for (const auto& rejected : result->rejected) {
                // Only this reason keeps a reading out of delivered; other rejection reasons still
                // count as delivered.
                if (rejected.reason == QStringLiteral("too_far_in_future")) {
                    refused.insert(rejected.index);
                }
            }
            for (std::size_t index = 0; index < batch.size(); ++index) {
                if (!refused.contains(static_cast<std::int64_t>(index))) {
                    ledger.delivered.insert(batch[index].takenAt);
                }
            }
            // Pairs the virtual time of the answer with the takenAt of the batch's last reading.
            ledger.answered.push_back({m_clock(), batch.back().takenAt});
            tooFarInFuture += refused.size();
        }
        co_return result;
    }
    // The other calls only count themselves. inFlight rises before the await and falls after it,
    // and settle waits on that.
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> sendState(MonitorStateEvent event,
                                                                 std::optional<Date> at,
                                                                 std::optional<MonitorPowerState> power,
                                                                 QString token) override {
        ++inFlight;
        ++requests;
        auto result = co_await m_inner->sendState(event, at, std::move(power), token);
        --inFlight;
        co_return result;
    }
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> status(QString token) override {
        ++inFlight;
        ++requests;
        auto result = co_await m_inner->status(token);
        --inFlight;
        co_return result;
    }
    QCoro::Task<MonitoringResult<MonitorDeleteResponse>> removeSelf(QString token) override {
        ++inFlight;
        ++requests;
        auto result = co_await m_inner->removeSelf(token);
        --inFlight;
        co_return result;
    }

    // Calls started but not yet answered. While this is above zero, settle keeps pumping real
    // events.
    int inFlight = 0;
    int requests = 0;
    qsizetype tooFarInFuture = 0;
    // Filled from three places: taken by the probe hook set in begin, and delivered and answered
    // here. judge() weighs them at the end.
    SoakLedger ledger;

private:
    std::shared_ptr<MonitorDeviceAPI> m_inner;
    std::function<Date()> m_clock;
};

// A rig whose API is the real client talking to a fresh stand-in, with the stand-in's clock
// following virtual time (shifted by `serviceLag`).
struct EndToEnd {
    EngineRig rig;
    standin::MonitoringStandIn standIn;
    standin::StandInDevice device;
    std::shared_ptr<RecordingDeviceAPI> api;
    std::atomic<std::int64_t> serviceMilliseconds{0};
    // Subtracted from virtual time for the service clock. At 15 minutes the service sees readings
    // as ahead of its own time, which the seven-day test counts as too_far_in_future.
    std::chrono::milliseconds serviceLag{0};
    QElapsedTimer realTime;

    EndToEnd() {
        // The client's static server-refuses-power flag is reset at construction and at
        // destruction, so a refusal from one test cannot carry into the next.
        MonitoringHTTPClient::resetServerRefusesPowerForTesting();
        realTime.start();
    }
    ~EndToEnd() { MonitoringHTTPClient::resetServerRefusesPowerForTesting(); }

    // Must run before makeEngine, which takes the api and token set here. The service clock starts
    // at the rig's time and then follows every scheduler move, less serviceLag. The new device's
    // token becomes the rig's token, and each reading the probe takes goes into the ledger.
    void begin() {
        auto started = standIn.start();
        ASSERT_TRUE(started) << started.error().toStdString();
        serviceMilliseconds = rig.now().time_since_epoch().count();
        rig.scheduler->setTimeObserver([this](MonotonicInstant, MonotonicDuration) {
            serviceMilliseconds = (rig.now() - serviceLag).time_since_epoch().count();
        });
        standIn.service().setClock([this] {
            return std::chrono::system_clock::time_point(
                std::chrono::milliseconds(serviceMilliseconds.load()));
        });
        standIn.service().setRecordLimit(100);
        device = standIn.service().addDevice(QStringLiteral("Home"), QStringLiteral("Kitchen"));
        MonitoringSessionSettings settings;
        settings.baseURL = [url = standIn.baseUrl()] { return std::optional<QUrl>(url); };
        settings.appHeader = [] { return std::optional<QString>(QStringLiteral("mac/2.4.1 (317)")); };
        // A stalled request ends quickly in real time; virtual time stands still meanwhile.
        settings.idleLimit = std::chrono::milliseconds(300);
        settings.totalLimit = std::chrono::seconds(5);
        api =
            std::make_shared<RecordingDeviceAPI>(std::make_shared<MonitoringHTTPClient>(settings), rig.clock);
        rig.token = device.token;
        rig.probe->onReading = [this](const MonitorReading& reading) {
            api->ledger.taken.push_back(reading.takenAt);
        };
    }

    StandInService& service() { return standIn.service(); }

    // Runs the loop's work and the network until nothing is under way at this instant.
    void settle() {
        while (true) {
            ASSERT_TRUE(rig.scheduler->runUntilIdle());
            if (api->inFlight == 0 && pendingPostedWork() == 0) {
                return;
            }
            // Waits up to 20 ms of real time for socket traffic, then loops back to run whatever
            // the answers scheduled. The whole run fails once it passes 240,000 ms, four minutes,
            // of real time.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            ASSERT_LT(realTime.elapsed(), 240000) << "the run took too long in real time";
        }
    }

    // Moves virtual time to `target`, one wake at a time, letting every request end in between.
    void advanceTo(Date target) {
        settle();
        while (true) {
            const auto next = rig.scheduler->nextWake();
            // The target is measured from rig.start. Example: with wakes at 09:59:30 and 10:00:20
            // and a target of 10:00, the rig steps to 09:59:30 and settles. The next wake then
            // lies beyond the target, so it moves straight to 10:00, settles and returns.
            const auto targetInstant =
                MonotonicInstant(std::chrono::duration_cast<MonotonicDuration>(target - rig.start));
            if (!next || *next > targetInstant) {
                rig.scheduler->advanceTo(targetInstant);
                settle();
                return;
            }
            rig.scheduler->advanceTo(*next);
            settle();
        }
    }
};

// Builds the engine of an EndToEnd rig with the recording client.
std::shared_ptr<MonitorEngine> makeEngine(EndToEnd& e) {
    // Every lambda captures e by reference, so the EndToEnd must outlive the engine. The token is
    // read from rig.token at each lookup, so later changes to it are seen.
    MonitorEngine::Dependencies d;
    d.api = e.api;
    d.probe = e.rig.probe;
    d.buffer = e.rig.buffer;
    d.conditions = e.rig.conditions;
    d.clock = e.rig.clock;
    d.tokenProvider = [&e]() -> MonitorTokenLookup { return e.rig.token; };
    d.onForget = [&e] { ++e.rig.forgetCalls; };
    d.defaults = e.rig.defaults;
    d.homeNetwork = e.rig.home;
    d.heldBuffer = e.rig.held;
    d.runsOwnLoop = true;
    // Draws are fixed by rig.randomFraction: with a fraction of 0.5, the range 10 to 20 gives 15.
    d.random = [&e](double low, double high) { return low + e.rig.randomFraction * (high - low); };
    d.scheduler = e.rig.scheduler;
    d.networkType = []() -> QCoro::Task<QString> { co_return QStringLiteral("wifi"); };
    e.rig.engine = MonitorEngine::create(std::move(d));
    return e.rig.engine;
}

// Virtual time starts at 09:00, as the clock comments imply. Sleep comes 14.5 hours in, at 23:30,
// and wake 7.5 hours later, at 07:00, twice. The service must end with the opening woke_up plus
// one going_to_sleep and woke_up pair per night.
TEST(EngineEndToEnd, TwoDaysWithNightsAsleepDeliverEveryReadingAndTheEventsInOrder) {
    EndToEnd e;
    e.begin();
    auto engine = makeEngine(e);
    engine->start(true);
    for (int day = 0; day < 2; ++day) {
        e.advanceTo(e.rig.start + std::chrono::hours(24 * day + 14) + 30min); // 23:30
        e.settle();
        auto sleeping = e.rig.run(engine->prepareForSleep(Event::goingToSleep, 5));
        e.settle();
        e.advanceTo(e.rig.start + std::chrono::hours(24 * day + 22)); // 07:00
        engine->resume(e.rig.now());
    }
    e.advanceTo(e.rig.start + 48h);

    const auto verdict = e.api->ledger.judge();
    EXPECT_EQ(verdict.unexplained, 0u);
    EXPECT_EQ(verdict.droppedByAge, 0u);
    EXPECT_EQ(verdict.delivered, verdict.taken);
    // Stored must equal taken as well as delivered, so the service neither lacks a reading nor
    // holds an extra one.
    EXPECT_EQ(e.service().storedReadingCount(e.device.monitorId), static_cast<qsizetype>(verdict.taken));
    EXPECT_EQ(
        e.service().stateEvents(e.device.monitorId),
        (QStringList{QStringLiteral("woke_up"), QStringLiteral("going_to_sleep"), QStringLiteral("woke_up"),
                     QStringLiteral("going_to_sleep"), QStringLiteral("woke_up")}));
    EXPECT_EQ(engine->placeName().value(), QStringLiteral("Kitchen"));
    EXPECT_EQ(engine->phase().value(), MonitorEngine::Phase::running());
    EXPECT_EQ(e.rig.buffer->count(), 0);
    std::cout << "end to end: 2 simulated days, " << e.api->requests << " requests, " << verdict.taken
              << " readings taken and held by the service, " << e.realTime.elapsed() << " ms\n";
}

// Seven days of faults at random against the stand-in and the real client: offline spells (one of
// 52 hours), 5xx, 429 with and without a retry time, stalled requests, the service refusing the
// power state, server pauses, a service clock behind ("too_far_in_future"), then a quiet day.
TEST(EngineEndToEnd, SevenDaysOfRandomFaultsLoseNoReadingButWhatTheBufferRulesDrop) {
    EndToEnd e;
    e.begin();
    // A fixed seed makes the fault plan the same in every run.
    std::mt19937 rng(4242);
    auto uniform = [&rng](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng);
    };
    auto engine = makeEngine(e);
    std::map<QString, int> injected;
    struct Planned {
        int minute;
        QString name;
        std::function<void()> action;
    };
    std::vector<Planned> plan;
    // Faults run through minute 10,080, the end of day seven. The run goes on to minute 11,520 so
    // the quiet eighth day can empty the buffer.
    constexpr int faultMinutes = 7 * 24 * 60;
    constexpr int totalMinutes = 8 * 24 * 60;
    // The long spell starts at minute 3,060, three hours into day three, and ends 52 hours later
    // at minute 6,180. That is longer than the 48 hours after which readings count as dropped by
    // age.
    const int longSpell = 2 * 24 * 60 + 180;
    auto& service = e.service();
    const auto disabled = QStringLiteral("MONITORING_DISABLED");
    auto offline = [&](int from, int length) {
        plan.push_back({from, QStringLiteral("offline spell"),
                        [&service] { service.inject(ConnectionFault::closeWithoutAnswer, {}, -1); }});
        plan.push_back({from + length, QStringLiteral("online"), [&service] { service.clearFaults(); }});
    };
    offline(longSpell, 52 * 60);
    for (int spell = 0; spell < 14; ++spell) {
        const int start = static_cast<int>(uniform(0, faultMinutes - 120));
        // Spells starting from four hours before the long spell up to 53 hours after its start are
        // skipped. An overlapping spell's closing clearFaults would otherwise cut the long spell
        // short.
        if (start > longSpell - 240 && start < longSpell + 53 * 60) {
            continue;
        }
        offline(start, static_cast<int>(uniform(2, 60)));
    }
    // One fault every 30 to 120 minutes from minute 45, leaving the same window around the long
    // spell alone.
    for (int minute = 45; minute < faultMinutes; minute += static_cast<int>(uniform(30, 120))) {
        if (minute > longSpell - 240 && minute < longSpell + 53 * 60) {
            continue;
        }
        // Truncating a draw below 6.999 gives kinds 0 to 6 with about equal odds; 6 lands in
        // default.
        const int kind = static_cast<int>(uniform(0, 6.999));
        switch (kind) {
        case 0:
            plan.push_back({minute, QStringLiteral("500"), [&service] {
                                service.inject(ErrorAnswer{500, {}, {}});
                            }});
            break;
        case 1:
            plan.push_back({minute, QStringLiteral("429"), [&service] {
                                service.inject(ErrorAnswer{429, {}, {}});
                            }});
            break;
        case 2: {
            const auto retry = QByteArray::number(static_cast<int>(uniform(1, 900)));
            plan.push_back({minute, QStringLiteral("429 with retry time"), [&service, retry] {
                                service.inject(ErrorAnswer{429, {}, retry});
                            }});
            break;
        }
        case 3:
            plan.push_back(
                {minute, QStringLiteral("stall"), [&service] { service.inject(ConnectionFault::stall); }});
            break;
        case 4: {
            const double retry = uniform(60, 3600);
            plan.push_back(
                {minute, QStringLiteral("server pause"), [&service, disabled, retry] {
                     service.inject(ErrorAnswer{503, StandInService::errorBody(disabled, retry), {}});
                 }});
            break;
        }
        case 5:
            plan.push_back(
                {minute, QStringLiteral("503"), [&service] {
                     service.inject(ErrorAnswer{503, StandInService::errorBody(QStringLiteral("BUSY")), {}});
                 }});
            break;
        default:
            // The service clock lags 15 minutes for 20 minutes. Both lambdas capture e by
            // reference to change serviceLag.
            plan.push_back({minute, QStringLiteral("service clock behind"), [&e] { e.serviceLag = 15min; }});
            plan.push_back({minute + 20, QStringLiteral("service clock back"), [&e] { e.serviceLag = {}; }});
            break;
        }
    }
    // Refusal of the power state starts at minute 4,920, ten hours into day four, and is never
    // cleared. The final serverRefusesPower check relies on this.
    plan.push_back(
        {3 * 24 * 60 + 600, QStringLiteral("power refused"), [&service] { service.setRefusesPower(true); }});
    for (int day = 0; day < 8; ++day) {
        // Minute 870 of each day is 23:30 on the two-day test's clock, and the wake 450 minutes
        // later is 07:00.
        const int evening = day * 24 * 60 + 14 * 60 + 30;
        plan.push_back({evening, QStringLiteral("sleep"), [&e, &engine] {
                            auto sleeping = e.rig.run(engine->prepareForSleep(Event::goingToSleep, 5));
                            e.settle();
                        }});
        plan.push_back(
            {evening + 450, QStringLiteral("wake"), [&e, &engine] { engine->resume(e.rig.now()); }});
    }
    // Faults and lag end together at minute 10,080 for the quiet last day.
    plan.push_back({faultMinutes, QStringLiteral("quiet"), [&service, &e] {
                        service.clearFaults();
                        e.serviceLag = {};
                    }});
    // A stable sort keeps actions planned for the same minute in the order they were pushed.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const Planned& a, const Planned& b) { return a.minute < b.minute; });

    engine->start(true);
    std::size_t next = 0;
    for (int minute = 0; minute <= totalMinutes; ++minute) {
        while (next < plan.size() && plan[next].minute == minute) {
            // Recovery actions are left out of the tally of injected faults.
            if (plan[next].name != QStringLiteral("online") && plan[next].name != QStringLiteral("wake") &&
                plan[next].name != QStringLiteral("service clock back")) {
                ++injected[plan[next].name];
            }
            plan[next].action();
            ++next;
        }
        ASSERT_NE(engine->phase().value().kind(), Kind::stopped);
        // A minute's actions run before time moves to the start of the next minute.
        e.advanceTo(e.rig.start + std::chrono::minutes(minute + 1));
    }

    auto& ledger = e.api->ledger;
    const auto verdict = ledger.judge();
    std::cout << "end-to-end soak: 8 simulated days, " << e.api->requests << " requests, "
              << e.realTime.elapsed() << " ms real time\nend-to-end soak faults:";
    for (const auto& [name, count] : injected) {
        std::cout << ' ' << name.toStdString() << '=' << count;
    }
    std::cout << "\nend-to-end soak readings: taken " << verdict.taken << ", held by the service "
              << e.service().storedReadingCount(e.device.monitorId) << ", dropped after 48 hours "
              << verdict.droppedByAge << ", dropped beyond 3000 " << verdict.droppedByCount
              << ", refused as too far in the future and sent again " << e.api->tooFarInFuture
              << ", unexplained " << verdict.unexplained << ", left in the buffer " << e.rig.buffer->count()
              << '\n';

    EXPECT_EQ(verdict.unexplained, 0u) << verdict.examples.join(u' ').toStdString();
    EXPECT_EQ(verdict.unknownDelivered, 0u);
    EXPECT_EQ(e.service().storedReadingCount(e.device.monitorId), static_cast<qsizetype>(verdict.delivered));
    // Every taken reading must be accounted for: delivered, dropped after 48 hours, or dropped
    // beyond 3,000.
    EXPECT_EQ(verdict.taken, verdict.delivered + verdict.droppedByAge + verdict.droppedByCount);
    // The 52-hour spell must cause age drops, and the lagging clock at least one too_far_in_future
    // refusal.
    EXPECT_GT(verdict.droppedByAge, 0u);
    EXPECT_GT(e.api->tooFarInFuture, 0);
    EXPECT_TRUE(MonitoringHTTPClient::serverRefusesPower());
    EXPECT_EQ(e.rig.buffer->count(), 0);
    EXPECT_EQ(engine->phase().value(), MonitorEngine::Phase::running());
}

} // namespace
} // namespace qv::test
