// The real program, end to end: the development copy installs itself, pairs with the stand-in
// monitoring service over TLS, sends readings and state events, keeps readings through an outage
// and a restart of the service, follows the service's pause and removal, and quits in order on
// SIGTERM.
#include "Tests/Support/EndToEndRig.h"
#include "Tests/Support/PrivateBus.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>
#include <set>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using standin::RecordedRequest;

const QString kReadings = QStringLiteral("monitor-device/readings");
const QString kState = QStringLiteral("monitor-device/state");
const QString kPairingStart = QStringLiteral("monitor-pairing/start");

// Requests of one operation made after the first `from` recorded requests.
QList<RecordedRequest> requestsOf(const standin::StandInService& service, const QString& operation,
                                  qsizetype from = 0) {
    QList<RecordedRequest> found;
    const QList<RecordedRequest> all = service.requests();
    for (qsizetype index = from; index < all.size(); ++index) {
        if (all[index].operation == operation) {
            found.append(all[index]);
        }
    }
    return found;
}

nlohmann::json bodyOf(const RecordedRequest& request) {
    return nlohmann::json::parse(request.body.toStdString(), nullptr, false);
}

// A wire time: plain ISO 8601 UTC without fractional seconds, within `earliest` and now plus a minute.
::testing::AssertionResult isWireTime(const nlohmann::json& value, const QDateTime& earliest) {
    static const QRegularExpression plain(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    if (!value.is_string()) {
        return ::testing::AssertionFailure() << "not text: " << value.dump();
    }
    const QString text = QString::fromStdString(value.get<std::string>());
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!plain.match(text).hasMatch() || !time.isValid()) {
        return ::testing::AssertionFailure() << "not a plain UTC time: " << text.toStdString();
    }
    if (time < earliest || time > QDateTime::currentDateTimeUtc().addSecs(60)) {
        return ::testing::AssertionFailure() << text.toStdString() << " is outside the run";
    }
    return ::testing::AssertionSuccess();
}

// The headers of a device request and the shape of its body, by the wire rules.
void expectDeviceRequest(const RecordedRequest& request, const QString& token) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const auto app = request.header("X-Quorvale-App");
    ASSERT_TRUE(app.has_value());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^mac/[0-9.]+( \\([0-9]+\\))?$"))
                    .match(QString::fromLatin1(*app))
                    .hasMatch())
        << app->toStdString();
}

void expectPower(const nlohmann::json& body) {
    if (!body.contains("power")) {
        return;
    }
    const nlohmann::json& power = body["power"];
    ASSERT_TRUE(power.is_object());
    std::vector<std::string> keys;
    for (const auto& item : power.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys.size(), 4u) << power.dump();
    for (const char* key : {"source", "batteryPercent", "lowPowerMode", "thermal"}) {
        EXPECT_TRUE(power.contains(key)) << key;
    }
    EXPECT_TRUE(power["source"].is_string());
}

// A readings upload by the wire rules; returns the readings' times.
QStringList expectReadings(const RecordedRequest& request, const QString& token, const QDateTime& earliest) {
    expectDeviceRequest(request, token);
    const nlohmann::json body = bodyOf(request);
    EXPECT_TRUE(body.is_object() && body.contains("readings") && body["readings"].is_array()) << body.dump();
    if (!body.is_object() || !body.contains("readings") || !body["readings"].is_array()) {
        return {};
    }
    expectPower(body);
    static const std::set<std::string> booleans{"routerReachable", "internetReachable", "onWifi", "dnsOk"};
    static const std::set<std::string> numbers{"delayMs",       "lossPercent",       "jitterMs",
                                               "routerDelayMs", "routerLossPercent", "downloadMbps",
                                               "uploadMbps"};
    QStringList times;
    for (const nlohmann::json& reading : body["readings"]) {
        EXPECT_TRUE(reading.is_object());
        for (const char* required : {"takenAt", "routerReachable", "internetReachable", "onWifi"}) {
            EXPECT_TRUE(reading.contains(required)) << required << " missing in " << reading.dump();
        }
        for (const auto& [key, value] : reading.items()) {
            if (key == "takenAt") {
                EXPECT_TRUE(isWireTime(value, earliest.addSecs(-60)));
                // Readings are taken at the start of a clock minute.
                EXPECT_TRUE(value.is_string() && value.get<std::string>().ends_with(":00Z")) << value.dump();
                times.append(QString::fromStdString(value.get<std::string>()));
            } else if (booleans.contains(key)) {
                EXPECT_TRUE(value.is_boolean()) << key << ": " << value.dump();
            } else if (numbers.contains(key)) {
                EXPECT_TRUE(value.is_number() && value.get<double>() >= 0) << key << ": " << value.dump();
            } else {
                ADD_FAILURE() << "unknown key " << key << " in " << reading.dump();
            }
        }
    }
    return times;
}

// A state event by the wire rules; returns its event.
QString expectStateEvent(const RecordedRequest& request, const QString& token, const QDateTime& earliest) {
    expectDeviceRequest(request, token);
    const nlohmann::json body = bodyOf(request);
    EXPECT_TRUE(body.is_object() && body.contains("event") && body["event"].is_string()) << body.dump();
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
        return {};
    }
    for (const auto& [key, value] : body.items()) {
        EXPECT_TRUE(key == "event" || key == "at" || key == "power") << "unknown key " << key;
    }
    if (body.contains("at")) {
        EXPECT_TRUE(isWireTime(body["at"], earliest));
    }
    expectPower(body);
    return QString::fromStdString(body["event"].get<std::string>());
}

QStringList eventsOf(const standin::StandInService& service, const QString& token, const QDateTime& earliest,
                     qsizetype from = 0) {
    QStringList events;
    for (const RecordedRequest& request : requestsOf(service, kState, from)) {
        events.append(expectStateEvent(request, token, earliest));
    }
    return events;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = EndToEndRig::create();
        if (!made) {
            GTEST_SKIP() << "the end-to-end rig cannot run here: " << made.error().toStdString();
        }
        rig = std::move(*made);
    }

    void TearDown() override {
        if (rig && HasFailure()) {
            std::cerr << "--- the program's output ---\n" << rig->log().toStdString() << "--- end ---\n";
            std::cerr << "--- requests the service recorded ---\n";
            for (const RecordedRequest& request : service().requests()) {
                std::cerr << request.method.toStdString() << ' ' << request.target.toStdString() << ' '
                          << request.body.left(300).toStdString() << '\n';
            }
        }
    }

    standin::StandInService& service() { return rig->standIn().service(); }

    // Ends a copy with SIGTERM and waits until it has gone.
    void terminate(qint64 pid) {
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        ASSERT_TRUE(spinUntil([&] { return rig->hasEnded(pid); }, 20s)) << "the program did not end";
    }

    std::unique_ptr<EndToEndRig> rig;
};

TEST_F(EndToEndTest, InstallsPairsReportsKeepsReadingsAndFollowsTheService) {
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);

    // 1. The development copy in the build tree installs itself into the private Applications
    //    folder, and the installed copy starts.
    const qint64 buildCopy =
        rig->launch(EndToEndRig::developmentExecutable(), {QStringLiteral("--qv-install-now")});
    ASSERT_NE(buildCopy, 0);
    ASSERT_TRUE(spinUntil([&] { return rig->installedCopy().has_value(); }, 40s))
        << "no installed copy started";
    EXPECT_TRUE(
        QFileInfo(rig->home() + QStringLiteral("/Applications/Quorvale Internet Monitor.app")).isDir());
    ASSERT_TRUE(spinUntil([&] { return rig->hasEnded(buildCopy); }, 20s)) << "the build-tree copy stayed";
    // The person opens the installed copy again (the test starts it, so it sees its output and
    // exit code); the copy the helper opened steps aside.
    terminate(*rig->installedCopy());
    const qint64 installed = rig->launch(rig->installedExecutable());

    // 2. Pairing: the setup window asks for a code at once; the person enters it on the service.
    const auto device = rig->approveNextCode(30s);
    ASSERT_TRUE(device) << "no pairing code reached the service";
    ASSERT_TRUE(spinUntil([&] { return rig->storedToken() == device->token; }, 20s))
        << "the token did not reach the keyring";

    // 3. Monitoring starts: the first reading reaches the service, by the wire rules.
    ASSERT_TRUE(spinUntil([&] { return service().storedReadingCount(device->monitorId) > 0; }, 90s))
        << "no reading reached the service";
    for (const RecordedRequest& request : requestsOf(service(), kReadings)) {
        expectReadings(request, device->token, started);
    }

    // 5. SIGTERM: the closing event reaches the service before the program ends.
    terminate(installed);
    EXPECT_TRUE(eventsOf(service(), device->token, started).contains(QStringLiteral("app_closing")));

    // 6. A restart while the service refuses connections keeps the reading in the reading file...
    rig->stopStandIn();
    const qint64 offline = rig->launch(rig->installedExecutable());
    ASSERT_TRUE(spinUntil([&] { return !rig->savedReadingTimes().isEmpty(); }, 90s))
        << "no reading was kept while the service was away";
    terminate(offline);
    EXPECT_EQ(rig->exitCode(offline), 0);
    const QList<QByteArray> kept = rig->savedReadingTimes();
    ASSERT_FALSE(kept.isEmpty()) << "the reading file lost its readings at the quit";

    // ... and delivers each exactly once when the service is back, with the launch event. The
    //     service is a new run that knows the device from its folder: the program goes on paired.
    ASSERT_TRUE(rig->startStandIn());
    const qsizetype storedBefore = service().storedReadingCount(device->monitorId);
    const qsizetype eventsBefore = service().stateEvents(device->monitorId).size();
    EXPECT_GT(storedBefore, 0) << "the restarted service forgot the readings it had stored";
    const qsizetype backFrom = service().requestCount();
    service().clearRequests();
    const qint64 back = rig->launch(rig->installedExecutable());
    ASSERT_TRUE(spinUntil(
        [&] {
            return rig->savedReadingTimes().isEmpty() &&
                   eventsOf(service(), device->token, started).contains(QStringLiteral("woke_up"));
        },
        45s))
        << "the kept readings or the launch event did not arrive";
    QStringList delivered;
    for (const RecordedRequest& request : requestsOf(service(), kReadings)) {
        delivered += expectReadings(request, device->token, started);
    }
    for (const QByteArray& time : kept) {
        EXPECT_EQ(delivered.count(QString::fromLatin1(time)), 1) << time.toStdString();
    }
    EXPECT_GE(service().requestCount(), backFrom);
    // The restarted service took the launch event and takes the next readings from the token it
    // gave before, and the program keeps that token: nothing says this computer was removed.
    const QStringList events = service().stateEvents(device->monitorId);
    EXPECT_EQ(events.size(), eventsBefore + 1);
    EXPECT_EQ(events.value(events.size() - 1), QStringLiteral("woke_up"));
    EXPECT_TRUE(
        spinUntil([&] { return service().storedReadingCount(device->monitorId) > storedBefore; }, 90s))
        << "no new reading reached the restarted service";
    EXPECT_TRUE(rig->storedToken() == device->token) << "the program no longer counts as paired";

    // 5 again, on a copy the test started: the closing event arrives and the exit code is 0.
    service().clearRequests();
    terminate(back);
    EXPECT_EQ(rig->exitCode(back), 0);
    EXPECT_EQ(eventsOf(service(), device->token, started), QStringList{QStringLiteral("app_closing")});

    // 4. The service pauses monitoring on the next upload: the program keeps its readings and sends
    //    nothing more, not even its launch event...
    service().clearRequests();
    service().inject(standin::ErrorAnswer{503, standin::StandInService::errorBody(
                                                   QStringLiteral("MONITORING_DISABLED"), 600.0)},
                     kReadings, -1);
    const qint64 paused = rig->launch(rig->installedExecutable());
    ASSERT_TRUE(spinUntil([&] { return !requestsOf(service(), kReadings).isEmpty(); }, 90s))
        << "no upload after the restart";
    spinFor(3s);
    EXPECT_EQ(requestsOf(service(), kReadings).size(), 1);
    EXPECT_TRUE(requestsOf(service(), kState).isEmpty());
    EXPECT_FALSE(rig->savedReadingTimes().isEmpty());
    terminate(paused);
    service().clearFaults();

    // ... then removes the device: the program forgets its token and its readings.
    ASSERT_TRUE(service().removeDevice(device->monitorId));
    service().clearRequests();
    const qint64 removed = rig->launch(rig->installedExecutable());
    ASSERT_TRUE(spinUntil([&] { return !rig->storedToken().has_value(); }, 90s))
        << "the program kept its token after its removal";
    EXPECT_FALSE(service().requests().isEmpty());
    EXPECT_TRUE(spinUntil([&] { return rig->savedReadingTimes().isEmpty(); }, 5s));
    terminate(removed);
    EXPECT_EQ(rig->exitCode(removed), 0);
}

} // namespace
} // namespace qv::test
