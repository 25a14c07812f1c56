#include "Core/Async/SharedCompletion.h"
#include "Core/Diagnostics/AppleSpeedTestConfig.h"
#include "Core/Diagnostics/SpeedTestService.h"
#include "Core/Diagnostics/SpeedTestUploadBody.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"
#include "Tools/NetworkQualityStandIn/NetworkQualityStandIn.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QTcpServer>

#include <vector>

namespace qv {
namespace {

using standin::NetworkQualityStandIn;
using namespace std::chrono_literals;

struct Outcome {
    std::optional<double> download;
    std::optional<double> upload;
    std::optional<SpeedTestError> error;
    int completions = 0;
    // "progress:downloading", "live:downloading", "complete:downloading", ..., "completion"
    std::vector<std::string> events;
};

const char* phaseName(SpeedTestPhase phase) {
    switch (phase) {
    case SpeedTestPhase::idle:
        return "idle";
    case SpeedTestPhase::downloading:
        return "downloading";
    case SpeedTestPhase::uploading:
        return "uploading";
    }
    // Reached only for a value outside the three named phases.
    return "";
}

// Runs one speed test and then waits a little longer, so a second completion would be seen.
QCoro::Task<Outcome> runOnce(SpeedTestService& service, std::function<void()> afterStart = {}) {
    auto outcome = std::make_shared<Outcome>();
    SharedCompletion<> done;
    service.runSpeedTest(
        [outcome](SpeedTestPhase phase, std::optional<double> value) {
            // A live value must be positive when present; an empty value is a plain phase mark.
            if (value) {
                EXPECT_GT(*value, 0.0);
            }
            const std::string event = std::string(value ? "live:" : "progress:") + phaseName(phase);
            // Consecutive identical marks collapse into one, so five live download values become a
            // single "live:downloading". This keeps the expected sequence independent of how many
            // reports arrive.
            if (outcome->events.empty() || outcome->events.back() != event) {
                outcome->events.push_back(event);
            }
        },
        [outcome](SpeedTestPhase phase, double value) {
            EXPECT_GT(value, 0.0);
            outcome->events.push_back(std::string("complete:") + phaseName(phase));
        },
        [outcome, done](std::optional<double> download, std::optional<double> upload,
                        std::optional<SpeedTestError> error) {
            outcome->download = download;
            outcome->upload = upload;
            outcome->error = error;
            ++outcome->completions;
            outcome->events.push_back("completion");
            done.set();
        });
    // afterStart runs after runSpeedTest has returned, so a timer it arms acts on a run that is
    // already going.
    if (afterStart) {
        afterStart();
    }
    co_await done;
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(150ms);
    co_await settle;
    co_return *outcome;
}

class SpeedTestServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_standIn.start()); }

    SpeedTestSettings settings() {
        SpeedTestSettings settings;
        settings.configURL = m_standIn.server().configURL();
        settings.transferScheme = QStringLiteral("http");
        // Generous for slow builds; the stall cases shorten them.
        settings.configTimeout = 10s;
        settings.downloadTimeout = 10s;
        settings.uploadTimeout = 10s;
        return settings;
    }

    Outcome run(const NetworkQualityStandIn::Faults& faults, SpeedTestSettings s) {
        m_standIn.server().setFaults(faults);
        SpeedTestService service(false, std::move(s));
        auto outcome = test::runCoroutine(runOnce(service), 60s);
        return outcome.value_or(Outcome{});
    }

    standin::NetworkQualityStandInThread m_standIn;
};

TEST_F(SpeedTestServiceTest, MeasuresBothPhasesInOrderAndSendsTheExactForm) {
    const Outcome outcome = run({}, settings());
    ASSERT_EQ(outcome.error, std::nullopt) << outcome.error->description().toStdString();
    EXPECT_EQ(outcome.completions, 1);
    ASSERT_TRUE(outcome.download && outcome.upload);
    EXPECT_GT(*outcome.download, 0.0);
    EXPECT_GT(*outcome.upload, 0.0);
    // Live values may or may not show up on a fast loopback; the phase marks always do, in order.
    std::vector<std::string> marks;
    for (const auto& event : outcome.events) {
        if (event.rfind("live:", 0) != 0) {
            marks.push_back(event);
        }
    }
    const std::vector<std::string> expected{"progress:downloading", "complete:downloading",
                                            "progress:uploading", "complete:uploading", "completion"};
    EXPECT_EQ(marks, expected);

    const auto seen = m_standIn.server().observed();
    EXPECT_EQ(seen.configRequests, 1);
    // The range is inclusive, so 0 to 26214399 asks for 26214400 bytes, which is 25 MiB.
    EXPECT_EQ(seen.lastRangeHeader, QByteArrayLiteral("bytes=0-26214399"));
    EXPECT_EQ(seen.lastAcceptEncoding, QByteArrayLiteral("identity"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^multipart/form-data; boundary=QuorvaleBoundary[0-9A-F]{32}$"))
            .match(QString::fromLatin1(seen.uploadContentType))
            .hasMatch())
        << seen.uploadContentType.toStdString();
    // 4194516 is the 4194304-byte (4 MiB) payload plus the form's 212 bytes of framing, as the
    // upload body test derives.
    EXPECT_EQ(seen.uploadContentLength, 4194516);
    EXPECT_EQ(seen.uploadBodyBytes, 4194516);
    EXPECT_TRUE(seen.uploadFramingOk);
    EXPECT_EQ(seen.uploadPayloadBytes, 4194304);
}

TEST_F(SpeedTestServiceTest, EndsEveryFailureWithItsErrorExactlyOnce) {
    using C = NetworkQualityStandIn::ConfigAnswer;
    using D = NetworkQualityStandIn::DownloadAnswer;
    using U = NetworkQualityStandIn::UploadAnswer;
    struct Case {
        const char* name;
        NetworkQualityStandIn::Faults faults;
        std::optional<SpeedTestError> error;
        // download and upload say which results must still be present; an upload failure keeps the
        // download figure.
        bool download;
        bool upload;
    };
    const std::vector<Case> cases{
        {"config without upload key",
         {C::missingUploadKey, D::ranged, U::ok},
         SpeedTestError::invalidConfiguration(),
         false,
         false},
        {"config with empty upload",
         {C::emptyUploadURL, D::ranged, U::ok},
         SpeedTestError::invalidConfiguration(),
         false,
         false},
        {"config version as text",
         {C::versionAsText, D::ranged, U::ok},
         SpeedTestError::invalidConfiguration(),
         false,
         false},
        {"config not JSON",
         {C::notJSON, D::ranged, U::ok},
         SpeedTestError::invalidConfiguration(),
         false,
         false},
        {"config status 500",
         {C::serverError, D::ranged, U::ok},
         SpeedTestError::httpFailure(500),
         false,
         false},
        {"config stalls", {C::stall, D::ranged, U::ok}, SpeedTestError::timeout(), false, false},
        {"file addresses", {C::fileURLs, D::ranged, U::ok}, SpeedTestError::invalidURL(), false, false},
        {"config moved within the service", {C::moved, D::ranged, U::ok}, std::nullopt, true, true},
        {"download 404", {C::normal, D::notFound, U::ok}, SpeedTestError::httpFailure(404), false, false},
        {"download 500", {C::normal, D::serverError, U::ok}, SpeedTestError::httpFailure(500), false, false},
        {"download stalls", {C::normal, D::stallAfterBytes, U::ok}, SpeedTestError::timeout(), false, false},
        {"download cut short",
         {C::normal, D::truncated, U::ok},
         SpeedTestError::downloadFailed(),
         false,
         false},
        {"range ignored, 32 MiB sent", {C::normal, D::ignoreRange, U::created}, std::nullopt, true, true},
        {"download moved within the service", {C::normal, D::movedHere, U::ok}, std::nullopt, true, true},
        {"download moved to another host",
         {C::normal, D::movedElsewhere, U::ok},
         SpeedTestError::downloadFailed(),
         false,
         false},
        {"download redirected in a loop",
         {C::normal, D::redirectLoop, U::ok},
         SpeedTestError::downloadFailed(),
         false,
         false},
        {"1 MB download", {C::normal, D::small, U::ok}, std::nullopt, true, true},
        {"upload 500", {C::normal, D::ranged, U::serverError}, SpeedTestError::httpFailure(500), true, false},
        {"upload unanswered", {C::normal, D::ranged, U::stall}, SpeedTestError::timeout(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeedTestSettings s = settings();
        // Only the stall cases wait for a timer, so their limits shrink to 500 ms to keep the test
        // short. The other cases keep the generous limits.
        if (c.error == SpeedTestError::timeout()) {
            s.configTimeout = s.downloadTimeout = s.uploadTimeout = 500ms;
        }
        const Outcome outcome = run(c.faults, s);
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.error, c.error)
            << (outcome.error ? outcome.error->description().toStdString() : "none");
        EXPECT_EQ(outcome.download.has_value(), c.download);
        EXPECT_EQ(outcome.upload.has_value(), c.upload);
        // Completion must be the last event, with nothing else arriving during the settle time
        // afterwards.
        EXPECT_EQ(outcome.events.back(), "completion");
    }
}

TEST_F(SpeedTestServiceTest, RefusesPlainAddressesUnlessAllowed) {
    SpeedTestSettings strict = settings();
    strict.transferScheme = QStringLiteral("https");
    const Outcome outcome = run({}, strict);
    EXPECT_EQ(outcome.error, SpeedTestError::invalidURL());
    // The plain address is rejected before any download request goes out.
    EXPECT_EQ(m_standIn.server().observed().downloadRequests, 0);
}

TEST_F(SpeedTestServiceTest, NoConnectionIsAFetchFailure) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    SpeedTestSettings s = settings();
    s.configURL = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/gm/config").arg(port));
    EXPECT_EQ(run({}, s).error, SpeedTestError::configurationFetchFailed());
}

TEST_F(SpeedTestServiceTest, FailingRandomSourceFailsTheUploadButKeepsTheDownload) {
    SpeedTestSettings s = settings();
    // A random source that always fails leaves the download untouched but makes building the
    // upload body fail.
    s.randomBytes = [](std::span<std::byte>) { return false; };
    const Outcome outcome = run({}, s);
    EXPECT_EQ(outcome.error, SpeedTestError::uploadFailed());
    EXPECT_TRUE(outcome.download);
    EXPECT_FALSE(outcome.upload);
    EXPECT_EQ(outcome.completions, 1);
}

TEST_F(SpeedTestServiceTest, CancelAndDestructionEndTheRunAsCancelledOnce) {
    // The download stalls after some bytes, so the run is still busy when the 200 ms timers fire.
    m_standIn.server().setFaults({NetworkQualityStandIn::ConfigAnswer::normal,
                                  NetworkQualityStandIn::DownloadAnswer::stallAfterBytes,
                                  NetworkQualityStandIn::UploadAnswer::ok});
    SpeedTestSettings s = settings();
    {
        SpeedTestService service(false, s);
        const auto outcome = test::runCoroutine(
            runOnce(service, [&] { QTimer::singleShot(200ms, &service, [&] { service.cancel(); }); }));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->error, SpeedTestError::cancelled());
        EXPECT_EQ(outcome->completions, 1);
        EXPECT_FALSE(service.isRunning());
    }
    {
        auto service = std::make_unique<SpeedTestService>(false, s);
        const auto outcome = test::runCoroutine(
            runOnce(*service, [&] { QTimer::singleShot(200ms, [&] { service.reset(); }); }));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->error, SpeedTestError::cancelled());
        EXPECT_EQ(outcome->completions, 1);
    }
}

TEST(SpeedTestError, DescribesEachError) {
    const std::vector<std::pair<SpeedTestError, QString>> cases{
        {SpeedTestError::httpFailure(404), QStringLiteral("Speed test failed (HTTP 404).")},
        {SpeedTestError::configurationFetchFailed(),
         QStringLiteral("Could not load Apple speed-test configuration.")},
        {SpeedTestError::invalidConfiguration(),
         QStringLiteral("Apple speed-test configuration was invalid.")},
        {SpeedTestError::invalidURL(), QStringLiteral("A speed-test URL was invalid.")},
        {SpeedTestError::downloadFailed(), QStringLiteral("Download speed test failed.")},
        {SpeedTestError::uploadFailed(), QStringLiteral("Upload speed test failed.")},
        {SpeedTestError::timeout(), QStringLiteral("The speed test timed out.")},
        {SpeedTestError::cancelled(), QStringLiteral("The speed test was cancelled.")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
    // httpFailure errors compare by their status code as well as their kind.
    EXPECT_NE(SpeedTestError::httpFailure(404), SpeedTestError::httpFailure(500));
}

TEST(AppleSpeedTestConfig, ReadsTheDocumentStrictly) {
    // The urls fragment leaves its object open; each document closes it with its own brace.
    const auto urls = QByteArrayLiteral(
        R"("urls":{"large_https_download_url":"https://a/l","https_upload_url":"https://a/u")");
    struct Case {
        QByteArray document;
        bool valid;
    };
    // Accepted: a missing version, 2, 2.0 or null, extra keys, and a null small download URL.
    // Rejected: a version of 2.5, a non-string endpoint or URL, a missing upload URL, a non-object
    // document and empty input.
    const std::vector<Case> cases{
        {"{" + urls + "}}", true},
        {"{\"version\":2,\"extra\":[1]," + urls +
             ",\"small_https_download_url\":null},\"test_endpoint\":\"x\"}",
         true},
        {"{\"version\":2.0," + urls + "}}", true},
        {"{\"version\":null," + urls + "}}", true},
        {"{\"version\":2.5," + urls + "}}", false},
        {"{\"test_endpoint\":3," + urls + "}}", false},
        {"{" + urls + ",\"small_https_download_url\":7}}", false},
        {R"({"urls":{"large_https_download_url":"https://a/l"}})", false},
        {R"({"urls":{"large_https_download_url":5,"https_upload_url":"https://a/u"}})", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document.toStdString());
        EXPECT_EQ(AppleSpeedTestConfig::decode(c.document).has_value(), c.valid);
    }
}

TEST(SpeedTestUploadBody, StreamsTheFormAroundRandomBytes) {
    const QByteArray boundary = SpeedTestUploadBody::makeBoundary();
    // 48 = the 16-character "QuorvaleBoundary" prefix plus the 32 hexadecimal digits the service
    // test's pattern requires.
    ASSERT_EQ(boundary.size(), 48);
    EXPECT_TRUE(boundary.startsWith("QuorvaleBoundary"));
    SpeedTestUploadBody body(boundary, SpeedTestService::uploadPayloadLength, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    EXPECT_EQ(body.size(), 4194516);
    QByteArray all;
    // Reading in 100000-byte pieces exercises reads that span the head, payload and tail.
    while (!body.atEnd()) {
        all += body.read(100000);
    }
    const QByteArray head = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    // The 156-byte head and 56-byte tail add 212 to the 4194304 payload bytes.
    ASSERT_EQ(all.size(), 4194516);
    EXPECT_TRUE(all.startsWith(head));
    EXPECT_TRUE(all.endsWith(tail));
    // The payload does not repeat its blocks.
    const QByteArray payload = all.mid(head.size(), 4194304);
    EXPECT_NE(payload.mid(0, 65536), payload.mid(65536, 65536));
    // Maximum compression must leave more than 99% of the size, so the payload is not a
    // compressible pattern.
    EXPECT_EQ(qCompress(payload, 9).size() > payload.size() * 99 / 100, true);
}

TEST(SpeedTestService, ResultDividesByAtLeastOneMillisecond) {
    // 1000 bytes are 8000 bits. A zero or sub-millisecond time is clamped to 0.001 s, giving 8
    // Mbit/s in both cases.
    EXPECT_DOUBLE_EQ(SpeedTestService::megabitsPerSecond(1000, 0.0), 8.0);
    EXPECT_DOUBLE_EQ(SpeedTestService::megabitsPerSecond(1000, 0.0004), 8.0);
    // 26214400 bytes × 8 = 209715200 bits, and over 2 s that is 104.8576 Mbit/s.
    EXPECT_DOUBLE_EQ(SpeedTestService::megabitsPerSecond(26214400, 2.0), 104.8576);
}

} // namespace
} // namespace qv
