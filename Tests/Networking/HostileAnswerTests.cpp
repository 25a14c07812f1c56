/*
 * Drives every request the program makes, namely the monitoring status call and the speed test's
 * configuration, download and upload steps, against a local server that sends scripted bad answers
 * over plain TCP and over TLS. callService and runSpeedTest each build a client aimed at that
 * server, time one run and fold the result into an Outcome. An Outcome holds the failure text, the
 * elapsed milliseconds and how many requests reached the target's path. The table test pairs each
 * row's script with each target on a fresh server and answers the speed test's other paths well.
 * It then checks the error text, a single request and the timing class. The second test puts the
 * process in a network namespace with no route, so connections fail outright.
 */
#include "Core/Async/SharedCompletion.h"
#include "Core/Diagnostics/SpeedTestService.h"
#include "Core/Monitoring/Client/MonitoringHTTPClient.h"
#include "Tests/Support/FixturePath.h"
#include "Tests/Support/HostileHTTPServer.h"
#include "Tests/Support/NetworkNamespace.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using End = HostileHTTPServer::End;
using Script = HostileHTTPServer::Script;

// The time limits of this test's clients: every wait is bounded by one of them. The idle limits
// leave room for a busy machine; a request that fails at once ends within half its whole limit.
constexpr auto serviceIdle = 3000ms;
// Only the whole limits serviceTotal, configLimit and transferLimit appear in the timing checks
// below; the idle limits are handed to the clients, but no row is judged against them.
constexpr auto serviceTotal = 5000ms;
constexpr auto configLimit = 5000ms;
constexpr auto transferIdle = 3000ms;
constexpr auto transferLimit = 5000ms;

// These are the paths the server answers and counts requests on. statusPath must match what the
// service client builds from the base URL /api/v1 set in callService, or no request would count
// toward it.
const QString statusPath = QStringLiteral("/api/v1/monitor-device/status");
const QString configPath = QStringLiteral("/config");
const QString downloadPath = QStringLiteral("/large");
const QString uploadPath = QStringLiteral("/upload");

// Wraps a body in a 200 answer whose Content-Length is the body's byte count. For example, "{}"
// gets a header saying 2 followed by the two bytes. It is used for the answers that are meant to
// be good.
QByteArray framed(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The request each table row answers, and the body a good answer to it carries.
enum class Target { service, configuration, download, upload };

// Names the target in SCOPED_TRACE messages; the final return is reached only for a value outside
// the four enumerators.
const char* targetName(Target target) {
    switch (target) {
    case Target::service:
        return "service status";
    case Target::configuration:
        return "speed-test configuration";
    case Target::download:
        return "speed-test download";
    case Target::upload:
        return "speed-test upload";
    }
    return "";
}

// Builds the speed-test configuration JSON whose download and upload URLs point back at this same
// server. After the configuration step, the run's later requests land on downloadPath and
// uploadPath and are counted there.
QByteArray configDocument(const HostileHTTPServer& server) {
    return R"({"urls":{"large_https_download_url":")" + server.url(downloadPath).toEncoded() +
           R"(","https_upload_url":")" + server.url(uploadPath).toEncoded() + R"("}})";
}

// Returns the body a correct answer to the target carries. Hostile scripts wrap this same body, so
// only the framing or the connection is wrong. The download body is 256 * 1024 = 262144 bytes of
// 'd'; the status body puts the fixture under data in a success envelope.
QByteArray goodBody(Target target, const HostileHTTPServer& server) {
    switch (target) {
    case Target::service:
        return R"({"success":true,"data":)" +
               fixtureBytes(QStringLiteral("Monitoring/device-status-full.json")) + "}";
    case Target::configuration:
        return configDocument(server);
    case Target::download:
        return QByteArray(256 * 1024, 'd');
    case Target::upload:
        return QByteArrayLiteral("{}");
    }
    return {};
}

// What one run reports; elapsedMs and requests stay -1 where a run returns before filling them.
struct Outcome {
    bool succeeded = false;
    std::string error; // the failure's words; empty on success
    qint64 elapsedMs = -1;
    int requests = -1; // of the target's path
};

// One status call through the service client.
Outcome callService(HostileHTTPServer& server) {
    // Resets client state held at class level before each case, so no case starts from what an
    // earlier case left behind.
    MonitoringHTTPClient::resetServerRefusesPowerForTesting();
    MonitoringSessionSettings settings;
    // The base URL callback points at /api/v1 on the test server, and appHeader yields no value.
    settings.baseURL = [url = server.url(QStringLiteral("/api/v1"))] { return std::optional<QUrl>(url); };
    settings.appHeader = [] { return std::optional<QString>(); };
    settings.idleLimit = serviceIdle;
    settings.totalLimit = serviceTotal;
    // A TLS server presents its own certificate. Adding it as an extra authority lets the
    // handshake pass, so the row's script, not trust, decides the outcome.
    if (server.isSecure()) {
        settings.extraCaCertificates = {server.certificate()};
    }
    MonitoringHTTPClient client(settings);
    QElapsedTimer clock;
    clock.start();
    // 20s is well above every client limit. An empty result means the call never finished within
    // it and is reported as "no end", which matches no row.
    const auto result = runCoroutine(client.status(QStringLiteral("token")), 20s);
    Outcome outcome;
    outcome.elapsedMs = clock.elapsed();
    outcome.requests = server.requests(statusPath);
    // The cases are tried in order: unfinished; succeeded; failed with a MonitoringAPIError whose
    // description is compared with the row; or failed with any other error, recorded as
    // "encoding".
    if (!result) {
        outcome.error = "no end";
    } else if (*result) {
        outcome.succeeded = true;
    } else if (const MonitoringAPIError* error = apiError(result->error())) {
        outcome.error = error->description().toStdString();
    } else {
        outcome.error = "encoding";
    }
    return outcome;
}

// One speed test; the time is that of the target's step, from its start to the run's next mark.
Outcome runSpeedTest(HostileHTTPServer& server, Target target) {
    SpeedTestSettings settings;
    settings.configURL = server.url(configPath);
    // The transfer scheme follows the server: http for plain TCP, https for TLS.
    settings.transferScheme = server.url(configPath).scheme();
    settings.configTimeout = configLimit;
    // Download and upload get the idle limit, and resourceTimeout gets transferLimit, which is
    // where the atLimit rows expect a transfer to end.
    settings.downloadTimeout = transferIdle;
    settings.uploadTimeout = transferIdle;
    settings.resourceTimeout = transferLimit;
    if (server.isSecure()) {
        settings.extraCaCertificates = {server.certificate()};
    }
    SpeedTestService service(false, settings);
    QElapsedTimer clock;
    clock.start();
    // When each phase began and when the run ended, in milliseconds.
    auto marks = std::make_shared<std::vector<qint64>>();
    auto result = std::make_shared<std::optional<SpeedTestError>>();
    SharedCompletion<> done;
    service.runSpeedTest(
        [marks, &clock](SpeedTestPhase, std::optional<double> value) {
            if (!value) {
                marks->push_back(clock.elapsed());
            }
        },
        [](SpeedTestPhase, double) {},
        [marks, result, done, &clock](std::optional<double>, std::optional<double>,
                                      std::optional<SpeedTestError> error) {
            marks->push_back(clock.elapsed());
            *result = error;
            done.set();
        });
    // Waits for done with the same 20s cap; false leaves the run unfinished and elapsedMs at -1.
    const bool ended =
        runCoroutine([](SharedCompletion<> completion) -> QCoro::Task<> { co_await completion; }(done), 20s);
    Outcome outcome;
    // Only the speed-test targets reach here; the service target goes through callService.
    const QString path = target == Target::configuration ? configPath
                         : target == Target::download    ? downloadPath
                                                         : uploadPath;
    outcome.requests = server.requests(path);
    if (!ended) {
        outcome.error = "no end";
        return outcome;
    }
    outcome.succeeded = !*result;
    outcome.error = *result ? (*result)->description().toStdString() : std::string();
    // Marks: download start, upload start, end; fewer when the run failed earlier.
    const auto step = static_cast<std::size_t>(target) - 1;
    const qint64 begin = step == 0 ? 0 : marks->at(std::min(step - 1, marks->size() - 1));
    outcome.elapsedMs = marks->at(std::min(step, marks->size() - 1)) - begin;
    return outcome;
}

// Hostile answers to each request of the program, over plain TCP and over TLS: each request goes
// out once, each ends as its client says it must, and none waits longer than its client's limit.
TEST(HostileAnswers, EachRequestEndsOnceWithinItsLimit) {
    // Expected texts come from the error types' own descriptions, so rows compare by meaning
    // rather than by wording written here.
    const std::string offline = MonitoringAPIError::offline().description().toStdString();
    const std::string timedOut = SpeedTestError::timeout().description().toStdString();
    const std::string fetchFailed = SpeedTestError::configurationFetchFailed().description().toStdString();
    const std::string invalid = SpeedTestError::invalidConfiguration().description().toStdString();
    const std::string downloadFailed = SpeedTestError::downloadFailed().description().toStdString();
    const std::string uploadFailed = SpeedTestError::uploadFailed().description().toStdString();

    // atOnce must end within half its limit; atLimit must end between 50 ms before and 1000 ms
    // after its whole limit.
    enum class Ends { atOnce, atLimit };
    struct Row {
        const char* name;
        bool tls;
        std::function<Script(const QByteArray& body)> answer;
        Ends ends;
        // The failure each request ends with; empty: the answer is taken.
        std::string service, configuration, download, upload;
    };
    // The first three rows never finish and keep the connection open, and the fourth has an
    // out-of-range status. The last three send a body with no length, so only the connection's end
    // marks where it stops. A TLS cut without close_notify leaves that end unconfirmed and must
    // fail, while a clean TLS close or a plain TCP cut must be accepted.
    const std::vector<Row> rows{
        {"a byte at a time without end", false,
         [](const QByteArray&) {
             // A slow header that never ends. This is the only row expected to run into the whole
             // limit: the service fails offline and each speed-test step times out.
             return Script{"HTTP/1.1 200 OK\r\nX-Slow: ", "a", 200ms, End::stayOpen};
         },
         Ends::atLimit, offline, timedOut, timedOut, timedOut},
        {"interim answers without end", false,
         [](const QByteArray&) {
             // Interim 100 answers repeat without a final one, and each client must give up at
             // once with its step's failure.
             return Script{{}, "HTTP/1.1 100 Continue\r\n\r\n", 20ms, End::stayOpen};
         },
         Ends::atOnce, offline, fetchFailed, downloadFailed, uploadFailed},
        {"trailer lines without end", true,
         [](const QByteArray& body) {
             // A complete chunked body ends with the zero-size chunk, then trailer lines follow
             // without the blank line that would end them. The chunk size is the body length in
             // hex: 262144 bytes gives 40000. Here the configuration step reports an invalid
             // document, not a failed fetch.
             return Script{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                               QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n",
                           QByteArray("X-More: 1\r\n").repeated(1000), 10ms, End::stayOpen};
         },
         Ends::atOnce, offline, invalid, downloadFailed, uploadFailed},
        {"status outside 100 to 599", false,
         [](const QByteArray& body) {
             // Status 600 arrives with an otherwise correct, length-framed body and must be
             // refused by every client.
             return Script{"HTTP/1.1 600 Odd\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\n\r\n" + body};
         },
         Ends::atOnce, offline, fetchFailed, downloadFailed, uploadFailed},
        {"body to the end, TLS cut without close_notify", true,
         [](const QByteArray& body) {
             return Script{"HTTP/1.1 200 OK\r\n\r\n" + body, {}, {}, End::cut};
         },
         Ends::atOnce, offline, fetchFailed, downloadFailed, uploadFailed},
        {"body to the end, TLS closed cleanly",
         true,
         [](const QByteArray& body) {
             return Script{"HTTP/1.1 200 OK\r\n\r\n" + body, {}, {}, End::close};
         },
         Ends::atOnce,
         {},
         {},
         {},
         {}},
        {"body to the end, plain TCP",
         false,
         [](const QByteArray& body) {
             return Script{"HTTP/1.1 200 OK\r\n\r\n" + body, {}, {}, End::cut};
         },
         Ends::atOnce,
         {},
         {},
         {},
         {}},
    };
    // Each row and target gets a fresh server, so request counts hold only this case's requests.
    for (const Row& row : rows) {
        for (const Target target :
             {Target::service, Target::configuration, Target::download, Target::upload}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << targetName(target));
            HostileHTTPServer server(row.tls);
            ASSERT_TRUE(server.start());
            // Every other request of the speed test is answered well.
            server.answer(configPath, {framed(configDocument(server))});
            server.answer(downloadPath, {framed(goodBody(Target::download, server))});
            server.answer(uploadPath, {framed(goodBody(Target::upload, server))});
            const QString path = target == Target::service         ? statusPath
                                 : target == Target::configuration ? configPath
                                 : target == Target::download      ? downloadPath
                                                                   : uploadPath;
            // Only the target's path gets the row's script, built around the body a good answer
            // would carry.
            server.answer(path, row.answer(goodBody(target, server)));

            const Outcome outcome =
                target == Target::service ? callService(server) : runSpeedTest(server, target);
            const std::string& expected = target == Target::service         ? row.service
                                          : target == Target::configuration ? row.configuration
                                          : target == Target::download      ? row.download
                                                                            : row.upload;
            EXPECT_EQ(outcome.error, expected);
            EXPECT_EQ(outcome.succeeded, expected.empty());
            // Exactly one request is allowed; a client that retried a hostile answer would count 2
            // or more.
            EXPECT_EQ(outcome.requests, 1);
            // Download and upload share transferLimit.
            const auto limit = target == Target::service         ? serviceTotal
                               : target == Target::configuration ? configLimit
                                                                 : transferLimit;
            if (row.ends == Ends::atLimit) {
                // With serviceTotal at 5000 ms, an atLimit run must take 4950 to 6000 ms, and an
                // atOnce run must take under 2500 ms.
                EXPECT_GE(outcome.elapsedMs, limit.count() - 50);
                EXPECT_LE(outcome.elapsedMs, limit.count() + 1000);
            } else {
                EXPECT_LT(outcome.elapsedMs, limit.count() / 2);
            }
        }
    }
}

// A connection that fails at once, here for want of any route, ends its request at once with the
// failure its client names for it, over plain TCP and over TLS, long before any time limit.
TEST(HostileAnswers, AConnectionErrorEndsTheRequestAtOnce) {
    // Skips where network namespaces are unavailable. Inside the namespace no route exists, so
    // connecting fails at once instead of waiting out a timeout.
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto isolated = NetworkNamespace::create(QStringLiteral("noroute"));
    ASSERT_TRUE(isolated) << isolated.error().toStdString();
    const auto inside = (*isolated)->enter();
    ASSERT_TRUE(inside.ok());
    for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        SCOPED_TRACE(scheme.toStdString());
        MonitoringSessionSettings service;
        service.baseURL = [scheme] {
            return std::optional<QUrl>(QUrl(scheme + QStringLiteral("://192.0.2.1/api/v1")));
        };
        service.appHeader = [] { return std::optional<QString>(); };
        // Limits of 10s are far above the 3000 ms bound checked below, so only an immediate
        // failure passes.
        service.idleLimit = 10s;
        service.totalLimit = 10s;
        MonitoringHTTPClient client(service);
        QElapsedTimer clock;
        clock.start();
        const auto status = runCoroutine(client.status(QStringLiteral("token")), 20s);
        ASSERT_TRUE(status);
        ASSERT_FALSE(*status);
        ASSERT_TRUE(apiError(status->error()));
        EXPECT_EQ(*apiError(status->error()), MonitoringAPIError::offline());
        EXPECT_LT(clock.elapsed(), 3000);

        SpeedTestSettings settings;
        // Only the configuration URL is set, because the run must fail at its first step, before
        // any transfer setting matters.
        settings.configURL = QUrl(scheme + QStringLiteral("://192.0.2.1/api/v1/gm/config"));
        settings.configTimeout = 10s;
        SpeedTestService speedTest(false, settings);
        std::optional<SpeedTestError> error;
        SharedCompletion<> done;
        clock.restart();
        // No certificate is added, since the connection fails before any TLS handshake could need
        // one.
        speedTest.runSpeedTest([](SpeedTestPhase, std::optional<double>) {}, [](SpeedTestPhase, double) {},
                               [&error, done](std::optional<double>, std::optional<double>,
                                              std::optional<SpeedTestError> failure) {
                                   error = failure;
                                   done.set();
                               });
        ASSERT_TRUE(runCoroutine(
            [](SharedCompletion<> completion) -> QCoro::Task<> { co_await completion; }(done), 20s));
        EXPECT_EQ(error, SpeedTestError::configurationFetchFailed())
            << (error ? error->description().toStdString() : "none");
        EXPECT_LT(clock.elapsed(), 3000);
    }
}

} // namespace
} // namespace qv::test
