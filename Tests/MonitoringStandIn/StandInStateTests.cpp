// The stand-in monitoring service keeps what it knows in a file between runs: a device paired with
// one run reports to the next with the same token, through the program's own HTTP client.
#include "Core/Monitoring/Client/MonitoringHTTPClient.h"
#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Api/ApiClientFixture.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sys/stat.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using standin::MonitoringStandIn;

std::unique_ptr<MonitoringStandIn> startStandIn(const QString& stateFile, bool fresh = false) {
    MonitoringStandIn::Options options;
    options.stateFile = stateFile;
    options.freshState = fresh;
    auto standIn = std::make_unique<MonitoringStandIn>(options);
    const auto started = standIn->start();
    EXPECT_TRUE(started) << started.error().toStdString();
    return started ? std::move(standIn) : nullptr;
}

MonitoringSessionSettings settingsFor(const QUrl& baseUrl) {
    MonitoringSessionSettings settings;
    settings.baseURL = [baseUrl] { return std::optional<QUrl>(baseUrl); };
    settings.appHeader = [] { return std::optional<QString>(QStringLiteral("mac/2.4.1 (317)")); };
    settings.idleLimit = 5s;
    settings.totalLimit = 5s;
    return settings;
}

template <typename T>
std::optional<T> run(QCoro::Task<T> task) {
    return runCoroutine(std::move(task), 15s);
}

// 200 for a success, the HTTP status of a refusal, 0 for anything else.
template <typename T>
int statusOf(const std::optional<MonitoringResult<T>>& result) {
    if (result && *result) {
        return 200;
    }
    const auto error = errorOf(result);
    return error ? error->status() : 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A readings upload or state event as the connection hands it to the service.
standin::RecordedRequest deviceRequest(const QString& operation, const QString& token,
                                       const nlohmann::json& body) {
    standin::RecordedRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/api/v1/") + operation;
    request.target = request.path.toUtf8();
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    return request;
}

std::optional<QString> pairedToken(MonitoringHTTPClient& client, MonitoringStandIn& standIn,
                                   const QString& secret) {
    const PairingStartRequest start{QStringLiteral("Desk"), MonitorPlatform::mac, std::nullopt, secret};
    const auto started = run(client.startPairing(start, QString()));
    if (!started || !*started || !standIn.service().approvePairing((*started)->code)) {
        return std::nullopt;
    }
    const auto ready = run(client.pollPairing(PairingPollRequest{(*started)->pairingId, secret}));
    if (!ready || !*ready) {
        return std::nullopt;
    }
    return (*ready)->monitorToken;
}

TEST(StandInState, ARestartedServiceKnowsItsDevicesPairingsAndWhatItShowed) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("stand-in/service-state.json"));

    auto first = startStandIn(stateFile);
    ASSERT_TRUE(first);
    QString paired;
    QString removed;
    QString monitorId;
    PairingStartResponse waiting;
    const PairingStartRequest waitingStart{QStringLiteral("Laptop"), MonitorPlatform::mac, std::nullopt,
                                           QStringLiteral("secret-of-the-laptop")};
    {
        MonitoringHTTPClient client(settingsFor(first->baseUrl()));
        const auto token = pairedToken(client, *first, QStringLiteral("secret-of-the-desk"));
        ASSERT_TRUE(token);
        paired = *token;
        const auto sent = run(client.sendReadings({readingAt(QStringLiteral("2025-03-01T14:03:00Z")),
                                                   readingAt(QStringLiteral("2025-03-01T14:04:00Z"))},
                                                  std::nullopt, paired));
        ASSERT_TRUE(sent && *sent);
        EXPECT_EQ((*sent)->accepted, 2);
        monitorId = (*sent)->monitorId.value_or(QString());
        ASSERT_TRUE(run(client.sendState(MonitorStateEvent::wokeUp, std::nullopt, std::nullopt, paired)));

        // A pairing the person approved whose computer has not collected its token yet...
        const auto started = run(client.startPairing(waitingStart, QString()));
        ASSERT_TRUE(started && *started);
        waiting = **started;
        ASSERT_TRUE(first->service().approvePairing(waiting.code));

        // ... and a device that removed itself.
        removed = first->service().addDevice(QStringLiteral("Old")).token;
        ASSERT_TRUE(run(client.removeSelf(removed)));
    }
    first.reset();

    // The file is its owner's only and holds no device token, only the one still to be collected.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(stateFile).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const QByteArray kept = readAll(stateFile);
    EXPECT_FALSE(kept.contains(paired.toUtf8())) << "a device token is kept as it is";
    EXPECT_FALSE(kept.contains(removed.toUtf8())) << "a device token is kept as it is";

    auto second = startStandIn(stateFile);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->notes().isEmpty());
    MonitoringHTTPClient client(settingsFor(second->baseUrl()));

    // The paired device reports with its token: a resent reading is a duplicate, a new one stored.
    const auto status = run(client.status(paired));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->monitorId, monitorId);
    const auto sent = run(client.sendReadings({readingAt(QStringLiteral("2025-03-01T14:04:00Z")),
                                               readingAt(QStringLiteral("2025-03-01T14:05:00Z"))},
                                              std::nullopt, paired));
    ASSERT_TRUE(sent && *sent);
    EXPECT_EQ((*sent)->accepted, 1);
    EXPECT_EQ((*sent)->duplicates, 1);
    EXPECT_EQ(second->service().storedReadingCount(monitorId), 3);
    EXPECT_EQ(second->service().stateEvents(monitorId), QStringList{QStringLiteral("woke_up")});

    // What the page shows goes on from the last run.
    EXPECT_EQ(second->service().lastReadings().size(), 3);
    ASSERT_EQ(second->service().lastEvents().size(), 1);
    EXPECT_EQ(second->service().lastEvents().first().body["event"], "woke_up");

    // The approved pairing hands out its token now, and that token works.
    const auto ready =
        run(client.pollPairing(PairingPollRequest{waiting.pairingId, waitingStart.deviceSecret}));
    ASSERT_TRUE(ready && *ready);
    EXPECT_EQ((*ready)->status, PairingPollResponse::Status::ready);
    ASSERT_TRUE((*ready)->monitorToken);
    const auto readyStatus = run(client.status(*(*ready)->monitorToken));
    EXPECT_TRUE(readyStatus && *readyStatus);
    EXPECT_FALSE(readAll(stateFile).contains((*ready)->monitorToken->toUtf8()))
        << "a collected token stays in the file";

    // The removed device stays removed; a token nobody was given is unknown.
    EXPECT_EQ(statusOf(run(client.status(removed))), 410);
    EXPECT_EQ(statusOf(run(client.status(QStringLiteral("never-given")))), 401);

    // New devices get ids of their own.
    const QString next = second->service().addDevice().monitorId;
    EXPECT_NE(next, monitorId);
    EXPECT_NE(next, (*ready)->monitor->id);
}

TEST(StandInState, TheKeptStateIsBounded) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("service-state.json"));
    auto first = startStandIn(stateFile);
    ASSERT_TRUE(first);
    const standin::StandInDevice device = first->service().addDevice();

    // 3100 readings a minute apart, then 120 events.
    nlohmann::json readings = nlohmann::json::array();
    const QDateTime start = QDateTime::fromString(QStringLiteral("2025-03-01T00:00:00Z"), Qt::ISODate);
    for (int minute = 0; minute < 3100; ++minute) {
        readings.push_back({{"takenAt", start.addSecs(60 * minute).toString(Qt::ISODate).toStdString()},
                            {"routerReachable", true},
                            {"internetReachable", true},
                            {"onWifi", false}});
    }
    ASSERT_EQ(first->service()
                  .handle(deviceRequest(QStringLiteral("monitor-device/readings"), device.token,
                                        {{"readings", readings}}))
                  .status,
              200);
    for (int event = 0; event < 120; ++event) {
        ASSERT_EQ(first->service()
                      .handle(deviceRequest(QStringLiteral("monitor-device/state"), device.token,
                                            {{"event", event % 2 == 0 ? "away" : "back_home"}}))
                      .status,
                  200);
    }
    first.reset();

    auto second = startStandIn(stateFile);
    ASSERT_TRUE(second);
    // The newest 3000 reading times (still duplicates when sent again), the last 100 events, and
    // the 50 readings and events the page shows.
    EXPECT_EQ(second->service().storedReadingCount(device.monitorId), 3000);
    const auto again = second->service().handle(deviceRequest(
        QStringLiteral("monitor-device/readings"), device.token, {{"readings", {readings.back()}}}));
    EXPECT_EQ(nlohmann::json::parse(again.body.toStdString())["data"]["duplicates"], 1);
    EXPECT_EQ(second->service().stateEvents(device.monitorId).size(), 100);
    EXPECT_EQ(second->service().stateEvents(device.monitorId).last(), QStringLiteral("back_home"));
    EXPECT_EQ(second->service().lastReadings().size(), 50);
    EXPECT_EQ(second->service().lastEvents().size(), 50);
    EXPECT_LT(QFileInfo(stateFile).size(), 200 * 1024);
}

// A state that cannot be understood is not lost: it is moved aside, the service starts knowing
// nothing and says where the file went, and from then on keeps its state again.
TEST(StandInState, AnUnreadableStateIsMovedAsideAndTheServiceStartsAfresh) {
    const QByteArray valid = R"({"version": 1, "nextMonitor": 2, "latestPairingId": "", "devices": [
        {"monitorId": "mon_1", "name": "Home", "state": "active", "removed": false,
         "tokenSha256": "0000000000000000000000000000000000000000000000000000000000000000",
         "readingTimes": [], "events": []}], "pairings": [], "lastReadings": [], "lastEvents": []})";
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"empty", QByteArray()},
        {"cut short", valid.left(valid.size() / 2)},
        {"another version", QByteArray(valid).replace("\"version\": 1", "\"version\": 7")},
        {"a mistyped device", QByteArray(valid).replace("\"removed\": false", "\"removed\": \"no\"")},
        {"a token that is no hash",
         QByteArray(valid).replace("\"tokenSha256\": \"00", "\"tokenSha256\": \"zz")},
        {"no devices", QByteArray(valid).replace("\"devices\"", "\"machines\"")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString stateFile = folder.filePath(QStringLiteral("service-state.json"));
        write(stateFile, row.bytes);

        auto standIn = startStandIn(stateFile);
        ASSERT_TRUE(standIn);
        ASSERT_EQ(standIn->notes().size(), 1);
        const QString note = standIn->notes().first();
        EXPECT_TRUE(note.contains(QStringLiteral("could not be read"))) << note.toStdString();
        const QStringList aside =
            QDir(folder.path()).entryList({QStringLiteral("service-state.json.unreadable-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(note.contains(folder.filePath(aside.first()))) << note.toStdString();
        EXPECT_EQ(readAll(folder.filePath(aside.first())), row.bytes);
        EXPECT_FALSE(QFileInfo::exists(stateFile));

        const standin::StandInDevice device = standIn->service().addDevice();
        EXPECT_EQ(device.monitorId, QStringLiteral("mon_1"));
        EXPECT_TRUE(QFileInfo::exists(stateFile));
    }

    // The same file, whole, is read as it is.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("service-state.json"));
    write(stateFile, valid);
    auto standIn = startStandIn(stateFile);
    ASSERT_TRUE(standIn);
    EXPECT_TRUE(standIn->notes().isEmpty());
    EXPECT_EQ(standIn->service().addDevice().monitorId, QStringLiteral("mon_2"));
}

TEST(StandInState, AFreshStartForgetsWhatWasKept) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("service-state.json"));
    QString token;
    {
        auto first = startStandIn(stateFile);
        ASSERT_TRUE(first);
        token = first->service().addDevice().token;
    }
    auto fresh = startStandIn(stateFile, true);
    ASSERT_TRUE(fresh);
    MonitoringHTTPClient client(settingsFor(fresh->baseUrl()));
    EXPECT_EQ(statusOf(run(client.status(token))), 401);
    EXPECT_FALSE(QFileInfo::exists(stateFile));
}

// The program `monitoring-stand-in`, run as the run command runs it: with --certificate-dir it
// keeps its state in that folder, tells of a state it could not read, and --fresh forgets it.
TEST(StandInState, TheStandInProgramKeepsItsStateInItsFolder) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString stateFile = folder.filePath(QStringLiteral("service-state.json"));
    QString token;
    {
        auto made = startStandIn(stateFile);
        ASSERT_TRUE(made);
        token = made->service().addDevice().token;
    }

    // Starts the program, waits for its page line and returns what it printed until then, with the
    // status of the token on it; the program is then ended as the run command ends it.
    const auto runProgram = [&](const QStringList& extra, int& tokenStatus) {
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(QV_MONITORING_STAND_IN),
                      QStringList{QStringLiteral("--certificate-dir"), folder.path()} + extra);
        EXPECT_TRUE(program.waitForStarted(5000));
        QByteArray printed;
        while (!printed.contains("page: ") && program.waitForReadyRead(10000)) {
            printed += program.readAll();
        }
        QUrl base;
        for (const QByteArray& line : printed.split('\n')) {
            if (line.startsWith("base URL: ")) {
                base = QUrl(QString::fromUtf8(line.mid(10)));
            }
        }
        EXPECT_TRUE(base.isValid()) << printed.toStdString();
        MonitoringHTTPClient client(settingsFor(base));
        const auto status = run(client.status(token));
        tokenStatus = statusOf(status);
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(10000));
        return QString::fromUtf8(printed);
    };

    int status = 0;
    QString printed = runProgram({}, status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(printed.contains(QStringLiteral("state: ") + stateFile)) << printed.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("note: ")));

    runProgram({QStringLiteral("--fresh")}, status);
    EXPECT_EQ(status, 401);

    write(stateFile, "{ not json");
    printed = runProgram({}, status);
    EXPECT_EQ(status, 401);
    EXPECT_TRUE(printed.contains(QStringLiteral("note: the kept state ") + stateFile +
                                 QStringLiteral(" could not be read")))
        << printed.toStdString();
}

} // namespace
} // namespace qv::test
