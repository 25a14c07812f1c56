/*
 * Checks what the client does when the server refuses the "power" field. A 400 on an upload or
 * state event that carried power is repeated once without it. When that repeat succeeds, a
 * process-wide flag is set, and every client then leaves power out. When the repeat is refused
 * too, the second error is returned and the flag stays clear. Refusals of other kinds or on other
 * routes are sent once and not repeated. The flag is static, so the fixture resets it in SetUp and
 * TearDown to keep tests from affecting each other.
 */
#include "Tests/Api/ApiClientFixture.h"

#include "Core/Monitoring/Records/MonitorReadingsRequest.h"

namespace qv::test {
namespace {

using standin::ErrorAnswer;
using standin::RecordedRequest;
using standin::StandInService;

class MonitoringHTTPClientPowerTest : public ApiClientFixture {
protected:
    // Whether each recorded request's body carried a "power" key.
    QList<bool> carriedPower() {
        QList<bool> carried;
        for (const RecordedRequest& request : service().requests()) {
            carried.append(request.body.contains("\"power\""));
        }
        return carried;
    }
    // One reading at a fixed time, so repeated calls send identical batches and a repeated request
    // can be compared byte for byte.
    std::vector<MonitorReading> batch() { return {readingAt(QStringLiteral("2025-03-01T14:03:00Z"))}; }
};

TEST_F(MonitoringHTTPClientPowerTest, RefusedPowerIsDroppedOnceAndForTheRestOfTheProcess) {
    // With the service refusing power, the upload still succeeds with one accepted reading, which
    // is only possible through a repeat without power.
    service().setRefusesPower(true);
    const auto upload = run(m_client->sendReadings(batch(), batteryPower(), token()));
    ASSERT_TRUE(upload && *upload);
    EXPECT_EQ((*upload)->accepted, 1);
    EXPECT_TRUE(MonitoringHTTPClient::serverRefusesPower());

    // Every client of the process now leaves power out, for uploads and state events alike.
    MonitoringHTTPClient another(settings());
    ASSERT_TRUE(run(another.sendState(MonitorStateEvent::wokeUp, std::nullopt, batteryPower(), token())));
    ASSERT_TRUE(run(m_client->sendReadings(batch(), batteryPower(), token())));
    // The first upload carried power and its repeat did not. Neither the other client's state
    // event nor the second upload tried power again.
    EXPECT_EQ(carriedPower(), (QList<bool>{true, false, false, false}));
    // The repeat is the same batch, without power.
    EXPECT_EQ(service().requests()[1].body, encode(MonitorReadingsRequest{batch(), std::nullopt}).value());
}

TEST_F(MonitoringHTTPClientPowerTest, SecondRefusalIsThrownAndPowerIsTriedAgainLater) {
    // Two 400s are queued for the state route: the first answers the call with power, and the
    // second answers its repeat without power.
    service().inject(ErrorAnswer{400, StandInService::errorBody(QStringLiteral("FIRST"))},
                     QStringLiteral("monitor-device/state"));
    service().inject(ErrorAnswer{400, StandInService::errorBody(QStringLiteral("SECOND"))},
                     QStringLiteral("monitor-device/state"));
    const auto event =
        run(m_client->sendState(MonitorStateEvent::away, std::nullopt, batteryPower(), token()));
    // Because the repeat was refused as well, power was not the cause. The second error is
    // returned and the flag stays clear.
    EXPECT_EQ(errorOf(event), MonitoringAPIError::http(400, QStringLiteral("SECOND")));
    EXPECT_FALSE(MonitoringHTTPClient::serverRefusesPower());

    ASSERT_TRUE(run(m_client->sendState(MonitorStateEvent::backHome, std::nullopt, batteryPower(), token())));
    // Power was sent, then dropped for the repeat, then sent again on the next event.
    EXPECT_EQ(carriedPower(), (QList<bool>{true, false, true}));
}

// Only a 400 of a request that carried power is repeated, and only on uploads and state events.
TEST_F(MonitoringHTTPClientPowerTest, OtherRefusalsAreNotRepeated) {
    // Four calls: an upload without power refused with 400, an upload with power answered 503, and
    // 400s on status and removeSelf. A request count of 4 shows that none of them was repeated.
    const ErrorAnswer refusal{400, StandInService::errorBody(QStringLiteral("INVALID_REQUEST"))};
    const ErrorAnswer unavailable{503, QByteArray()};

    service().inject(refusal);
    EXPECT_EQ(errorOf(run(m_client->sendReadings(batch(), std::nullopt, token())))->status(), 400);
    service().inject(unavailable);
    EXPECT_EQ(errorOf(run(m_client->sendReadings(batch(), batteryPower(), token())))->status(), 503);
    service().inject(refusal);
    EXPECT_EQ(errorOf(run(m_client->status(token())))->status(), 400);
    service().inject(refusal);
    EXPECT_EQ(errorOf(run(m_client->removeSelf(token())))->status(), 400);

    EXPECT_EQ(service().requestCount(), 4);
    EXPECT_FALSE(MonitoringHTTPClient::serverRefusesPower());
}

} // namespace
} // namespace qv::test
