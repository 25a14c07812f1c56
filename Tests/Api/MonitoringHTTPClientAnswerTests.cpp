#include "Tests/Api/ApiClientFixture.h"

#include "Core/Monitoring/Client/MonitoringAnswerDecoder.h"

#include <cmath>
#include <limits>
#include <string>

namespace qv::test {
namespace {

using standin::AnswerFault;
using standin::ErrorAnswer;
using standin::StandInService;

class MonitoringHTTPClientAnswerTest : public ApiClientFixture {};

// One row of the envelope table: the fault the service injects, and whether the status call must
// still succeed despite it.
struct EnvelopeCase {
    const char* name;
    AnswerFault fault;
    bool succeeds;
};

// Every 2xx answer must carry the envelope with a readable record; "success" is only type-checked.
TEST_F(MonitoringHTTPClientAnswerTest, SuccessfulAnswersMustCarryTheEnvelope) {
    // A false "success" flag next to a readable data record is the only fault that still decodes,
    // because the flag is only checked to be a Boolean.
    const EnvelopeCase cases[] = {
        {"bare record", AnswerFault::bareRecord, false},
        {"success false with data", AnswerFault::successFalse, true},
        {"success not a Boolean", AnswerFault::successNotBoolean, false},
        {"data null", AnswerFault::dataNull, false},
        {"204 without body", AnswerFault::noContent, false},
        {"state of the wrong type", AnswerFault::wrongTypes, false},
        {"not JSON", AnswerFault::notJson, false},
    };
    for (const EnvelopeCase& envelope : cases) {
        SCOPED_TRACE(envelope.name);
        // A fresh fault is injected for every row, scoped to the status route, so each iteration's
        // call meets its own fault.
        service().inject(envelope.fault, QStringLiteral("monitor-device/status"));
        // Stdout is captured around the call alone, so console holds only what the client printed
        // for this answer.
        testing::internal::CaptureStdout();
        const auto result = run(m_client->status(token()));
        const std::string console = testing::internal::GetCapturedStdout();
        // An empty result means the call did not end within the limit. The row is then aborted
        // rather than judged as a decode.
        ASSERT_TRUE(result);
        if (envelope.succeeds) {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->monitorId, m_device.monitorId);
            // A successful decode must print nothing at all.
            EXPECT_EQ(console, "");
        } else {
            EXPECT_EQ(errorOf(result), MonitoringAPIError::decoding());
            // rfind at position 0 is a starts-with test: the line must open with the route name.
            // The next check makes sure the answer's own text is not echoed.
            EXPECT_EQ(console.rfind("Decode failed for monitor-device/status: ", 0), 0u) << console;
            EXPECT_EQ(console.find("<html>"), std::string::npos) << console;
            EXPECT_EQ(console.back(), '\n');
        }
    }
}

// A poll answer that carries a token but fails to read must not leak the token to the console.
TEST_F(MonitoringHTTPClientAnswerTest, DecodeFailureLineNeverQuotesTheAnswer) {
    // Pairing is started and approved for real first, so the poll answer spoiled below would
    // otherwise have carried a token.
    const PairingStartRequest start{QStringLiteral("Mac"), MonitorPlatform::mac, std::nullopt,
                                    QStringLiteral("s")};
    const auto started = run(m_client->startPairing(start, QString()));
    ASSERT_TRUE(started && *started);
    const auto paired = service().approvePairing((*started)->code);
    ASSERT_TRUE(paired);
    service().inject(AnswerFault::wrongTypes, QStringLiteral("monitor-pairing/poll"));

    testing::internal::CaptureStdout();
    const auto poll =
        run(m_client->pollPairing(PairingPollRequest{(*started)->pairingId, start.deviceSecret}));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errorOf(poll), MonitoringAPIError::decoding());
    EXPECT_EQ(console.rfind("Decode failed for monitor-pairing/poll: ", 0), 0u);

    // EXPECT_TRUE is used instead of a comparison macro so that a failure message does not print
    // the token.
    EXPECT_TRUE(console.find(paired->token.toStdString()) == std::string::npos)
        << "the line quotes the token";
}

// One row of the error table. It holds the injected status, body and optional Retry-After header,
// the error the client must report, and the expected values of meansMonitorGone and
// meansPausedByServer.
struct ErrorCase {
    const char* name;
    int status;
    QByteArray body;
    std::optional<QByteArray> retryAfterHeader;
    MonitoringAPIError expected;
    bool gone;
    bool paused;
};

// Non-2xx answers: status, code and retry time as far as the body and header give them.
TEST_F(MonitoringHTTPClientAnswerTest, ErrorAnswersMapToHttpErrors) {
    // Builds the service's error body from an optional code and retry time, always with the same
    // human text. That text plays no part in any expected error.
    const auto body = [](std::optional<QString> code, std::optional<double> retry = std::nullopt) {
        return StandInService::errorBody(code, retry, QStringLiteral("a text for people"));
    };
    const QString disabled = QStringLiteral("MONITORING_DISABLED");
    using E = MonitoringAPIError;
    // Rows worth tracing. Only 503 with the upper-case MONITORING_DISABLED code counts as paused;
    // 500 or the lower-case code does not. Only 410 and 401 count as gone. A body retry of 12.5
    // beats the header's 60 and rounds up to 13. A body retry of 0 is ignored, so the header's 60
    // is used after trimming. A numeric code spoils the whole envelope, so the header's 7 replaces
    // the body's 5.
    const ErrorCase cases[] = {
        {"503 disabled", 503, body(disabled, 300), std::nullopt, E::http(503, disabled, 300), false, true},
        {"500 disabled", 500, body(disabled), std::nullopt, E::http(500, disabled), false, false},
        {"503 lower-case code", 503, body(u"monitoring_disabled"_qs), std::nullopt,
         E::http(503, u"monitoring_disabled"_qs), false, false},
        {"503 without code", 503, QByteArray(), std::nullopt, E::http(503), false, false},
        {"410 empty", 410, QByteArray(), std::nullopt, E::http(410), true, false},
        {"401 not JSON", 401, QByteArrayLiteral("<html>denied</html>"), std::nullopt, E::http(401), true,
         false},
        {"403 generic", 403, body(u"FORBIDDEN"_qs), std::nullopt, E::http(403, u"FORBIDDEN"_qs), false,
         false},
        {"409 limit", 409, body(u"LIMIT"_qs), std::nullopt, E::http(409, u"LIMIT"_qs), false, false},
        {"429 body beats header", 429, body(std::nullopt, 12.5), QByteArrayLiteral("60"),
         E::http(429, std::nullopt, 13), false, false},
        {"429 body zero, header with blanks", 429, body(std::nullopt, 0), QByteArrayLiteral(" \t60 "),
         E::http(429, std::nullopt, 60), false, false},
        {"429 header zero", 429, QByteArray(), QByteArrayLiteral("0"), E::http(429), false, false},
        {"429 header HTTP-date", 429, QByteArray(), QByteArrayLiteral("Wed, 21 Oct 2025 07:28:00 GMT"),
         E::http(429), false, false},
        {"429 body fraction", 429, body(std::nullopt, 0.2), std::nullopt, E::http(429, std::nullopt, 1),
         false, false},
        {"code as a number spoils the envelope", 429,
         QByteArrayLiteral(R"({"error":{"code":42,"retryAfterSeconds":5}})"), QByteArrayLiteral("7"),
         E::http(429, std::nullopt, 7), false, false},
        {"error not an object", 500, QByteArrayLiteral(R"({"error":"boom"})"), std::nullopt, E::http(500),
         false, false},
    };
    for (const ErrorCase& error : cases) {
        SCOPED_TRACE(error.name);
        // This overload takes no route, so the fault meets the next call whatever its path.
        service().inject(ErrorAnswer{error.status, error.body, error.retryAfterHeader});
        const auto result = run(m_client->status(token()));
        // Stops the row when the call succeeded or never ended, before the dereferences below.
        ASSERT_TRUE(errorOf(result));
        EXPECT_EQ(*errorOf(result), error.expected);
        EXPECT_EQ(errorOf(result)->meansMonitorGone(), error.gone);
        EXPECT_EQ(errorOf(result)->meansPausedByServer(), error.paused);
    }
}

// offline, decoding and invalidURL carry no HTTP status, so neither predicate may hold for them.
// Two http errors that differ only in code must compare unequal, which shows the code takes part
// in equality.
TEST(MonitoringAPIErrorTest, PredicatesHoldOnlyForHttpErrors) {
    for (const MonitoringAPIError& error :
         {MonitoringAPIError::offline(), MonitoringAPIError::decoding(), MonitoringAPIError::invalidURL()}) {
        EXPECT_FALSE(error.meansMonitorGone());
        EXPECT_FALSE(error.meansPausedByServer());
    }
    EXPECT_NE(MonitoringAPIError::http(503, u"A"_qs), MonitoringAPIError::http(503, u"B"_qs));
}

TEST(MonitoringAnswerDecoderTest, RetryTimeFromBodyIsTheCeilingOfAPositiveFiniteNumber) {
    // Positive finite seconds round up to whole seconds: 0.2 gives 1 and 30.01 gives 31. Zero,
    // negatives, NaN and infinity give nothing. So does 1e300, which lies far beyond what an int64
    // can hold.
    const std::pair<double, std::optional<std::int64_t>> cases[] = {
        {0.2, 1},
        {30, 30},
        {30.01, 31},
        {12.5, 13},
        {0, std::nullopt},
        {-4, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e300, std::nullopt},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(MonitoringAnswerDecoder::retryAfterFromBody(seconds), expected) << seconds;
    }
}

TEST(MonitoringAnswerDecoderTest, RetryTimeFromHeaderIsAWholeDecimalOfAtLeastOne) {
    // Only a whole decimal counts, with an optional leading '+' and surrounding spaces or tabs.
    // The int64 maximum 9223372036854775807 passes, while one more overflows and is refused. Zero,
    // a sign alone, fractions, inner blanks, an HTTP-date and a leading line break are all
    // refused.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"60", 60},
        {" \t60\t ", 60},
        {"+5", 5},
        {"1", 1},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt},
        {"-5", std::nullopt},
        {"0", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"6 0", std::nullopt},
        {"Wed, 21 Oct 2025 07:28:00 GMT", std::nullopt},
        {"\n60", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(MonitoringAnswerDecoder::retryAfterFromHeader(QByteArray(text)), expected) << text;
    }
}

} // namespace
} // namespace qv::test
