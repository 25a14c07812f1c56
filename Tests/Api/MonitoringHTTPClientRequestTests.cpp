#include "Tests/Api/ApiClientFixture.h"

#include "Core/Monitoring/Records/MonitoringModels.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using standin::RecordedRequest;

class MonitoringHTTPClientRequestTest : public ApiClientFixture {};

// A fixed instant at 14:05 UTC, used as the service's clock so expiry times and the future-reading
// check give known results.
std::chrono::system_clock::time_point standInNow() {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 14h + 5min;
}

// Parses without throwing. A body that is not JSON yields a discarded value, which fails the
// comparison instead of aborting the test.
nlohmann::json bodyOf(const RecordedRequest& request) {
    return nlohmann::json::parse(request.body.toStdString(), nullptr, false);
}

TEST_F(MonitoringHTTPClientRequestTest, StatusRequestCarriesItsHeadersInOrderAndNoBody) {
    // A status call sends the device's token and must return the device the fixture paired, in the
    // Kitchen place.
    const auto result = run(m_client->status(token()));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->monitorId, m_device.monitorId);
    EXPECT_EQ((*result)->placeName, QStringLiteral("Kitchen"));

    const QList<RecordedRequest> requests = service().requests();
    ASSERT_EQ(requests.size(), 1);
    const RecordedRequest& request = requests.first();
    EXPECT_EQ(request.method, QByteArrayLiteral("GET"));
    EXPECT_EQ(request.path, QStringLiteral("/api/v1/monitor-device/status"));
    // Content-Type is sent even on this GET, which has no body.
    EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
    EXPECT_EQ(request.header("X-Quorvale-App"), QByteArrayLiteral("mac/2.4.1 (317)"));
    // EXPECT_TRUE is used so that a failure does not print the token.
    EXPECT_TRUE(request.header("Authorization") == "Bearer " + token().toUtf8())
        << "Authorization is not Bearer and the device token";
    EXPECT_TRUE(request.body.isEmpty());

    // All other headers in the request are filtered out, so only the relative order of the
    // client's three headers is checked.
    QList<QByteArray> ours;
    for (const QByteArray& name : request.headerNames()) {
        if (name == "Content-Type" || name == "X-Quorvale-App" || name == "Authorization") {
            ours.append(name);
        }
    }
    EXPECT_EQ(ours, (QList<QByteArray>{"Content-Type", "X-Quorvale-App", "Authorization"}));
}

// Which optional headers go out, by what the caller and the configuration give.
TEST_F(MonitoringHTTPClientRequestTest, OptionalHeadersAreLeftOutWhenEmpty) {
    // A device call with an empty token: no Authorization, and the service refuses it.
    const auto anonymous = run(m_client->status(QString()));
    // Even with an empty token the request is sent; the service answers 401 with the code
    // UNAUTHORIZED.
    EXPECT_EQ(errorOf(anonymous), MonitoringAPIError::http(401, QStringLiteral("UNAUTHORIZED")));

    PairingStartRequest start{QStringLiteral("Kitchen Mac"), MonitorPlatform::mac, QStringLiteral("2.4.1"),
                              QStringLiteral("secret-of-this-pairing")};
    // Pairing once with a time zone and once with an empty one: an empty zone must leave
    // X-Timezone out rather than send it empty.
    ASSERT_TRUE(run(m_client->startPairing(start, QStringLiteral("Europe/Berlin"))));
    ASSERT_TRUE(run(m_client->startPairing(start, QString())));

    MonitoringSessionSettings withoutVersion = settings();
    // The app header setting yields nothing here, to check that X-Quorvale-App is then left out.
    withoutVersion.appHeader = [] { return std::optional<QString>(); };
    MonitoringHTTPClient unversioned(withoutVersion);
    ASSERT_TRUE(run(unversioned.status(token())));

    const QList<RecordedRequest> requests = service().requests();
    // Four requests in call order: anonymous status, pairing with a zone, pairing without one, and
    // the status call without a version.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(requests[1].header("X-Timezone"), QByteArrayLiteral("Europe/Berlin"));
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_FALSE(requests[2].header("X-Timezone"));
    EXPECT_FALSE(requests[3].header("X-Quorvale-App"));
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), QByteArrayLiteral("application/json"));
    }
}

TEST_F(MonitoringHTTPClientRequestTest, PairingRunsFromCodeToTokenAndTheTokenWorks) {
    const PairingStartRequest start{QStringLiteral("Kitchen Mac"), MonitorPlatform::mac, std::nullopt,
                                    QStringLiteral("secret-of-this-pairing")};
    const auto started = run(m_client->startPairing(start, QStringLiteral("Europe/Berlin")));
    ASSERT_TRUE(started && *started);
    EXPECT_EQ((*started)->code, service().latestPairingCode());
    EXPECT_TRUE(MonitorTime::parse((*started)->expiresAt));
    // Compared as JSON objects, so key order does not matter. The absent app version is left out
    // entirely, not sent as null.
    EXPECT_EQ(bodyOf(service().requests().last()),
              nlohmann::json::parse(
                  R"({"name":"Kitchen Mac","platform":"mac","deviceSecret":"secret-of-this-pairing"})"));

    // The same poll request is sent three times and must report waiting, then ready with the token
    // and monitor record, then collected.
    const PairingPollRequest poll{(*started)->pairingId, start.deviceSecret};
    const auto waiting = run(m_client->pollPairing(poll));
    ASSERT_TRUE(waiting && *waiting);
    EXPECT_EQ((*waiting)->status, PairingPollResponse::Status::waiting);

    ASSERT_TRUE(service().approvePairing((*started)->code, QStringLiteral("Flat"), QStringLiteral("Home")));
    const auto ready = run(m_client->pollPairing(poll));
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ((*ready)->status, PairingPollResponse::Status::ready);
    ASSERT_TRUE((*ready)->monitorToken && (*ready)->monitor);
    EXPECT_EQ((*ready)->monitor->name, QStringLiteral("Flat"));

    const auto collected = run(m_client->pollPairing(poll));
    ASSERT_TRUE(collected && *collected);
    EXPECT_EQ((*collected)->status, PairingPollResponse::Status::collected);

    // The token delivered by the ready poll must work at once for device calls.
    const auto status = run(m_client->status(*(*ready)->monitorToken));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->monitorId, (*ready)->monitor->id);

    // The right pairing id with another secret is answered with 404.
    const auto wrongSecret =
        run(m_client->pollPairing(PairingPollRequest{poll.pairingId, QStringLiteral("other")}));
    EXPECT_EQ(errorOf(wrongSecret)->status(), 404);
}

TEST_F(MonitoringHTTPClientRequestTest, PairingCodeExpiresByTheServiceClock) {
    // now is captured by reference, so advancing it later also moves the service's clock.
    auto now = standInNow();
    service().setClock([&now] { return now; });
    const PairingStartRequest start{QStringLiteral("Mac"), MonitorPlatform::mac, std::nullopt,
                                    QStringLiteral("s")};
    const auto started = run(m_client->startPairing(start, QString()));
    ASSERT_TRUE(started && *started);
    EXPECT_EQ((*started)->expiresAt, QStringLiteral("2025-03-01T14:15:00Z"));
    // Eleven minutes on passes the ten-minute expiry. The poll still succeeds at the HTTP level
    // and reports expired, and the code can no longer be approved.
    now += 11min;
    const auto expired =
        run(m_client->pollPairing(PairingPollRequest{(*started)->pairingId, start.deviceSecret}));
    ASSERT_TRUE(expired && *expired);
    EXPECT_EQ((*expired)->status, PairingPollResponse::Status::expired);
    EXPECT_FALSE(service().approvePairing((*started)->code));
}

TEST_F(MonitoringHTTPClientRequestTest, ReadingsAreStoredOnceAndFutureOnesRefusedByIndex) {
    // The readings lie 2 minutes before, 55 minutes after and 1 minute before the clock. Only the
    // middle one is refused as too far in the future, and it is named by its index 1 in the batch.
    service().setClock(standInNow);
    const std::vector<MonitorReading> batch{readingAt(QStringLiteral("2025-03-01T14:03:00Z")),
                                            readingAt(QStringLiteral("2025-03-01T15:00:00Z")),
                                            readingAt(QStringLiteral("2025-03-01T14:04:00Z"))};
    const auto first = run(m_client->sendReadings(batch, batteryPower(), token()));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->accepted, 2);
    EXPECT_EQ((*first)->duplicates, 0);
    ASSERT_EQ((*first)->rejected.size(), 1u);
    EXPECT_EQ((*first)->rejected[0].index, 1);
    EXPECT_EQ((*first)->rejected[0].reason, QStringLiteral("too_far_in_future"));

    // Resending the same batch stores nothing new: the two stored readings count as duplicates and
    // the store still holds two.
    const auto again = run(m_client->sendReadings(batch, std::nullopt, token()));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->accepted, 0);
    EXPECT_EQ((*again)->duplicates, 2);
    EXPECT_EQ(service().storedReadingCount(m_device.monitorId), 2);

    // The body is the record's own JSON form, with and without power.
    const QList<RecordedRequest> requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    // Each body must equal the record's own encoding byte for byte, so the client neither adds nor
    // reorders anything.
    EXPECT_EQ(requests[0].body, encode(MonitorReadingsRequest{batch, batteryPower()}).value());
    EXPECT_EQ(requests[1].body, encode(MonitorReadingsRequest{batch, std::nullopt}).value());
}

TEST_F(MonitoringHTTPClientRequestTest, StateEventCarriesItsTimeAndRemovalEndsTheDevice) {
    // The time carries 1234 ms past the minute, and the body must write it as whole seconds,
    // 14:05:01.
    const Date at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 14h + 5min + 1234ms;
    const auto slept = run(m_client->sendState(MonitorStateEvent::goingToSleep, at, std::nullopt, token()));
    ASSERT_TRUE(slept && *slept);
    EXPECT_EQ((*slept)->state, MonitorState::sleeping);
    const auto closing =
        run(m_client->sendState(MonitorStateEvent::appClosing, std::nullopt, std::nullopt, token()));
    ASSERT_TRUE(closing && *closing);

    const QList<RecordedRequest> requests = service().requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].body,
              QByteArrayLiteral(R"({"event":"going_to_sleep","at":"2025-03-01T14:05:01Z"})"));
    // With no time and no power, the body carries the event name alone.
    EXPECT_EQ(requests[1].body, QByteArrayLiteral(R"({"event":"app_closing"})"));
    EXPECT_EQ(service().stateEvents(m_device.monitorId),
              (QStringList{u"going_to_sleep"_qs, u"app_closing"_qs}));

    // Removal is a POST with an empty body. Afterwards the same token's status call gets 410,
    // which meansMonitorGone reports.
    const auto removed = run(m_client->removeSelf(token()));
    ASSERT_TRUE(removed && *removed);
    EXPECT_TRUE((*removed)->deleted);
    EXPECT_EQ(service().requests().last().method, QByteArrayLiteral("POST"));
    EXPECT_TRUE(service().requests().last().body.isEmpty());

    const auto gone = run(m_client->status(token()));
    ASSERT_TRUE(errorOf(gone));
    EXPECT_EQ(errorOf(gone)->status(), 410);
    EXPECT_TRUE(errorOf(gone)->meansMonitorGone());
}

} // namespace
} // namespace qv::test
