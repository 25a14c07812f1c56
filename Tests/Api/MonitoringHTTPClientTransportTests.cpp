#include "Tests/Api/ApiClientFixture.h"

#include "Core/Monitoring/Records/MonitoringModels.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <functional>
#include <thread>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using standin::ConnectionFault;
using standin::MonitoringStandIn;
using standin::Redirect;

class MonitoringHTTPClientTransportTest : public ApiClientFixture {};

// Every way of getting no HTTP answer is `offline`.
TEST_F(MonitoringHTTPClientTransportTest, NoAnswerIsOffline) {
    MonitoringSessionSettings quick = settings();
    quick.totalLimit = 300ms;
    MonitoringHTTPClient client(quick);

    service().inject(ConnectionFault::closeWithoutAnswer, QString(), -1);
    EXPECT_EQ(errorOf(run(client.status(token()))), MonitoringAPIError::offline());
    service().clearFaults();

    service().inject(ConnectionFault::stall);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(errorOf(run(client.status(token()))), MonitoringAPIError::offline());
    EXPECT_GE(elapsed.elapsed(), 250);

    // A port nobody listens on: the stand-in is gone, its address stays.
    MonitoringStandIn closed;
    ASSERT_TRUE(closed.start());
    MonitoringSessionSettings toClosed = quick;
    toClosed.baseURL = [url = closed.baseUrl()] { return std::optional<QUrl>(url); };
    closed.stop();
    MonitoringHTTPClient refused(toClosed);
    EXPECT_EQ(errorOf(run(refused.status(token()), 2s)), MonitoringAPIError::offline());
}

// The idle limit ends a request that stops moving long before the whole-exchange limit.
TEST_F(MonitoringHTTPClientTransportTest, IdleLimitEndsAStalledRequest) {
    MonitoringSessionSettings idle = settings();
    idle.idleLimit = 200ms;
    idle.totalLimit = 30s;
    MonitoringHTTPClient client(idle);
    service().inject(ConnectionFault::stall);
    EXPECT_EQ(errorOf(run(client.status(token()), 5s)), MonitoringAPIError::offline());
}

TEST_F(MonitoringHTTPClientTransportTest, NoBaseAddressOrUnwritableBodySendsNothing) {
    MonitoringSessionSettings noAddress = settings();
    noAddress.baseURL = [] { return std::optional<QUrl>(); };
    MonitoringHTTPClient lost(noAddress);
    EXPECT_EQ(errorOf(run(lost.status(token()))), MonitoringAPIError::invalidURL());

    MonitorReading broken = readingAt(QStringLiteral("2025-03-01T14:03:00Z"));
    broken.delayMs = std::nan("");
    const auto upload = run(m_client->sendReadings({broken}, batteryPower(), token()));
    ASSERT_TRUE(upload);
    ASSERT_FALSE(*upload);
    EXPECT_TRUE(std::holds_alternative<EncodingError>(upload->error()));

    // An event time outside the years 0001 to 9999 cannot be written either.
    const auto event = run(m_client->sendState(
        MonitorStateEvent::away, MonitorTime::latest + std::chrono::seconds(1), batteryPower(), token()));
    ASSERT_TRUE(event);
    ASSERT_FALSE(*event);
    EXPECT_TRUE(std::holds_alternative<EncodingError>(event->error()));
    EXPECT_EQ(service().requestCount(), 0);
}

// A device token in a header must not let its text add header lines of its own.
TEST_F(MonitoringHTTPClientTransportTest, TokenThatWouldBreakTheHeaderIsNotSent) {
    const auto result = run(m_client->status(QStringLiteral("abc\r\nX-Injected: 1")));
    EXPECT_EQ(errorOf(result), MonitoringAPIError::offline());
    EXPECT_EQ(service().requestCount(), 0);
}

// A redirect within the service is followed with the token; one to another origin is not, so the
// token never reaches it.
TEST_F(MonitoringHTTPClientTransportTest, RedirectsStayWithinTheOrigin) {
    QUrl sameOrigin = m_standIn.baseUrl();
    sameOrigin.setPath(sameOrigin.path() + QStringLiteral("/monitor-device/status"));
    service().inject(Redirect{sameOrigin, 307}, QStringLiteral("monitor-device/status"));
    // The redirect target is the same path, so the second request answers normally.
    const auto followed = run(m_client->status(token()));
    ASSERT_TRUE(followed && *followed);
    ASSERT_EQ(service().requestCount(), 2);
    for (const auto& request : service().requests()) {
        EXPECT_TRUE(request.header("Authorization") == "Bearer " + token().toUtf8())
            << "a request to the same origin lost its token";
    }

    MonitoringStandIn elsewhere;
    ASSERT_TRUE(elsewhere.start());
    QUrl other = elsewhere.baseUrl();
    other.setPath(other.path() + QStringLiteral("/monitor-device/status"));
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        service().inject(Redirect{other, status});
        const auto result = run(m_client->status(token()));
        ASSERT_TRUE(errorOf(result));
        EXPECT_EQ(*errorOf(result), MonitoringAPIError::http(status));
    }
    EXPECT_EQ(elsewhere.service().requestCount(), 0);
}

// A redirect chain that never ends, here a loop within the service, gets no answer; the chain is
// cut after a bounded number of requests.
TEST_F(MonitoringHTTPClientTransportTest, RedirectLoopIsOffline) {
    QUrl self = m_standIn.baseUrl();
    self.setPath(self.path() + QStringLiteral("/monitor-device/status"));
    for (const int status : {302, 307}) {
        SCOPED_TRACE(status);
        service().inject(Redirect{self, status}, QStringLiteral("monitor-device/status"), -1);
        const qsizetype before = service().requestCount();
        EXPECT_EQ(errorOf(run(m_client->status(token()))), MonitoringAPIError::offline());
        EXPECT_EQ(service().requestCount() - before, 17);
        service().clearFaults();
    }
}

// However the connection fails, each operation reaches the service once: nothing is sent again,
// and so a reading, a state event or a removal is never applied twice.
TEST_F(MonitoringHTTPClientTransportTest, FailedConnectionsAreNeverSentAgain) {
    struct Operation {
        const char* name;
        std::function<std::optional<MonitoringAPIError>()> call;
    };
    const Operation operations[] = {
        {"status", [&] { return errorOf(run(m_client->status(token()))); }},
        {"readings",
         [&] {
             return errorOf(run(m_client->sendReadings({readingAt(QStringLiteral("2025-03-01T14:03:00Z"))},
                                                       std::nullopt, token())));
         }},
        {"state",
         [&] {
             return errorOf(
                 run(m_client->sendState(MonitorStateEvent::wokeUp, std::nullopt, std::nullopt, token())));
         }},
        {"removal", [&] { return errorOf(run(m_client->removeSelf(token()))); }},
        {"pairing poll",
         [&] {
             return errorOf(
                 run(m_client->pollPairing(PairingPollRequest{QStringLiteral("p"), QStringLiteral("s")})));
         }},
    };
    const std::pair<const char*, ConnectionFault> faults[] = {
        {"closed without answer", ConnectionFault::closeWithoutAnswer},
        {"garbage status line", ConnectionFault::garbageStatusLine},
        {"reset", ConnectionFault::reset},
    };
    for (const auto& [faultName, fault] : faults) {
        for (const Operation& operation : operations) {
            SCOPED_TRACE(testing::Message() << faultName << ", " << operation.name);
            service().inject(fault, QString(), -1);
            const qsizetype before = service().requestCount();
            EXPECT_EQ(operation.call(), MonitoringAPIError::offline());
            EXPECT_EQ(service().requestCount() - before, 1);
            service().clearFaults();
        }
    }
}

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
qint64 statusKilobytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// An answer that never ends fails once it passes the 8 MiB cap, and the process never holds much
// more than that of it, even when the main thread is too busy to read for a while.
TEST_F(MonitoringHTTPClientTransportTest, EndlessAnswerHoldsNoMoreThanTheCap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory resident, so the peak says nothing here";
#endif
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    }
    clear.close();
    const qint64 baseline = statusKilobytes("VmRSS");
    ASSERT_GT(baseline, 0);

    MonitoringSessionSettings slow = settings();
    slow.totalLimit = 30s;
    slow.idleLimit = 30s;
    MonitoringHTTPClient client(slow);
    service().inject(ConnectionFault::endlessBody);
    // The main thread is blocked for 300 ms of every 400, as slow calls on it would, while the
    // stand-in's thread keeps sending.
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, &busy, [&busy] {
        std::this_thread::sleep_for(300ms);
        busy.setInterval(100ms);
    });
    busy.start(0ms);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(errorOf(run(client.status(token()), 60s)), MonitoringAPIError::offline());
    busy.stop();
    // Far sooner than either time limit: the cap ended it.
    EXPECT_LT(elapsed.elapsed(), 25000);

    const double growthMiB = static_cast<double>(statusKilobytes("VmHWM") - baseline) / 1024.0;
    EXPECT_LT(growthMiB, 8 + 4) << "peak growth " << growthMiB << " MiB";
}

TEST(MonitoringHTTPClientTlsTest, TrustsTheServiceCertificateOnlyWhenGiven) {
    MonitoringHTTPClient::resetServerRefusesPowerForTesting();
    MonitoringStandIn secure(MonitoringStandIn::Options{.tls = true});
    auto started = secure.start();
    ASSERT_TRUE(started) << started.error().toStdString();
    const auto device = secure.service().addDevice();

    MonitoringSessionSettings settings;
    settings.baseURL = [url = secure.baseUrl()] { return std::optional<QUrl>(url); };
    settings.appHeader = [] { return std::optional<QString>(); };
    settings.totalLimit = 5s;

    MonitoringHTTPClient untrusting(settings);
    EXPECT_EQ(errorOf(runCoroutine(untrusting.status(device.token))), MonitoringAPIError::offline());
    EXPECT_EQ(secure.service().requestCount(), 0);

    settings.extraCaCertificates = {secure.certificate()};
    MonitoringHTTPClient trusting(settings);
    const auto status = runCoroutine(trusting.status(device.token));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->monitorId, device.monitorId);
    EXPECT_EQ(secure.service().requestCount(), 1);

    // Same certificate, but reached under a name the certificate does not carry.
    settings.baseURL = [port = secure.port()] {
        return std::optional<QUrl>(QUrl(QStringLiteral("https://127.0.0.2:%1/api/v1").arg(port)));
    };
    MonitoringHTTPClient wrongName(settings);
    EXPECT_EQ(errorOf(runCoroutine(wrongName.status(device.token))), MonitoringAPIError::offline());
}

// A client that goes away while its call is in flight leaves the call to end on its own.
TEST_F(MonitoringHTTPClientTransportTest, CallOutlivesItsClient) {
    MonitoringSessionSettings quick = settings();
    quick.totalLimit = 300ms;
    auto client = std::make_unique<MonitoringHTTPClient>(quick);
    service().inject(ConnectionFault::stall);
    auto call = client->status(token());
    client.reset();
    EXPECT_EQ(errorOf(run(std::move(call))), MonitoringAPIError::offline());
}

} // namespace
} // namespace qv::test
