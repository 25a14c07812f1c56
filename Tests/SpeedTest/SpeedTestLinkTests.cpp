#include "Core/Async/SharedCompletion.h"
#include "Core/Diagnostics/SpeedTestService.h"
#include "Tests/Support/RouterNetwork.h"
#include "Tests/Support/RunCoroutine.h"
#include "Tools/NetworkQualityStandIn/NetworkQualityStandIn.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QSslCertificate>

#include <memory>

namespace qv {
namespace {

using namespace std::chrono_literals;

struct LinkOutcome {
    std::optional<double> download;
    std::optional<double> upload;
    std::optional<SpeedTestError> error;
    double highestLiveUpload = 0;
};

QCoro::Task<LinkOutcome> runThroughLink(SpeedTestService& service) {
    auto outcome = std::make_shared<LinkOutcome>();
    SharedCompletion<> done;
    service.runSpeedTest(
        [outcome](SpeedTestPhase phase, std::optional<double> value) {
            if (phase == SpeedTestPhase::uploading && value) {
                outcome->highestLiveUpload = std::max(outcome->highestLiveUpload, *value);
            }
        },
        [](SpeedTestPhase, double) {},
        [outcome, done](std::optional<double> download, std::optional<double> upload,
                        std::optional<SpeedTestError> error) {
            outcome->download = download;
            outcome->upload = upload;
            outcome->error = error;
            done.set();
        });
    co_await done;
    co_return *outcome;
}

// The whole run over TLS, from a home namespace whose link to the service is limited by a token
// bucket each way: the upload must send the whole body through the encrypted connection, and its
// figure (and every live value) must not exceed what the link carries, however much the kernel's
// send buffer took at once; the download's figure must match the link too.
TEST(SpeedTestLink, MeasuresBothWaysOverTlsThroughALimitedLink) {
    QV_SKIP_WITHOUT_NETWORK_NAMESPACES();
    auto network = test::RouterNetwork::create();
    ASSERT_TRUE(network) << network.error().toStdString();
    auto& net = **network;
    constexpr double linkMbps = 40;
    // The same rate each way: the home end shapes the upload, the router end the download.
    for (test::NetworkNamespace* side : {&net.home(), &net.router()}) {
        const auto shaped =
            side->run({QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"),
                       QStringLiteral("dev"), net.homeLink(), QStringLiteral("root"), QStringLiteral("tbf"),
                       QStringLiteral("rate"), QStringLiteral("40mbit"), QStringLiteral("burst"),
                       QStringLiteral("32kbit"), QStringLiteral("latency"), QStringLiteral("100ms")});
        if (!shaped.ok()) {
            GTEST_SKIP() << "no token-bucket queue here: " << shaped.output.toStdString();
        }
    }

    // The stand-in listens inside the router namespace (its thread starts while this one is there).
    standin::NetworkQualityStandInThread standIn;
    {
        const auto inside = net.router().enter();
        ASSERT_TRUE(inside.ok());
        ASSERT_TRUE(standIn.start(0, true, QHostAddress(net.routerAddress())));
    }
    const QUrl configURL = standIn.server().configURL();
    ASSERT_EQ(configURL.scheme(), QStringLiteral("https"));

    const auto inside = net.home().enter();
    ASSERT_TRUE(inside.ok());
    SpeedTestSettings settings;
    settings.configURL = configURL;
    settings.extraCaCertificates = {QSslCertificate(standIn.server().certificatePem(), QSsl::Pem)};
    settings.uploadTimeout = 30s;
    SpeedTestService service(false, settings);
    const auto outcome = test::runCoroutine(runThroughLink(service), 90s);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->error, std::nullopt) << outcome->error->description().toStdString();
    ASSERT_TRUE(outcome->download && outcome->upload);

    const auto seen = standIn.server().observed();
    EXPECT_EQ(seen.uploadRequests, 1);
    EXPECT_TRUE(seen.uploadFramingOk);
    EXPECT_EQ(seen.uploadPayloadBytes, SpeedTestService::uploadPayloadLength);
    // Goodput stays below the link's rate; a figure timed to the hand-over to the kernel came out
    // a third higher than the link.
    EXPECT_LE(*outcome->upload, linkMbps * 1.02);
    EXPECT_GT(*outcome->upload, linkMbps * 0.5);
    // Live values counted handed-over bytes several times the link's rate; acknowledged bytes keep
    // them near it (on a loaded machine an early value was seen about a third above it).
    EXPECT_LE(outcome->highestLiveUpload, linkMbps * 1.5);
    // The download is read from TLS in large blocks; what it reports is what the link carried.
    EXPECT_LE(*outcome->download, linkMbps * 1.02);
    EXPECT_GT(*outcome->download, linkMbps * 0.5);
}

// An untrusted peer stays untrusted: without its certificate the run fails at the configuration.
TEST(SpeedTestLink, RefusesAPeerNobodyVouchesFor) {
    standin::NetworkQualityStandInThread standIn;
    ASSERT_TRUE(standIn.start(0, true));
    SpeedTestSettings settings;
    settings.configURL = standIn.server().configURL();
    SpeedTestService service(false, settings);
    const auto outcome = test::runCoroutine(runThroughLink(service), 30s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, SpeedTestError::configurationFetchFailed());
    EXPECT_EQ(standIn.server().observed().configRequests, 0);
}

} // namespace
} // namespace qv
