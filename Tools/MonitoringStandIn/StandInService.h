#pragma once

#include "Tools/MonitoringStandIn/RecordedRequest.h"
#include "Tools/MonitoringStandIn/StandInFault.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

namespace qv::standin {

// What the connection does with one request.
struct StandInAnswer {
    enum class Action { answer, close, stall, garbage, reset, endless };
    Action action = Action::answer;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Length and Connection
    QByteArray body;
};

// A device the stand-in knows, as a test sees it. The token is for the client under test only;
// tests never print it. The service itself keeps only the token's SHA-256.
struct StandInDevice {
    QString monitorId;
    QString token;
};

// The monitoring service's behaviour, without sockets: pairing, device tokens, readings, state
// events, status and removal, with the service's envelopes and error answers, and the faults a
// test injects. Every member is safe to call from any thread; the work per request is small (one
// JSON parse, hash look-ups) so long runs stay cheap.
class StandInService {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `prefix` is the path under which the service's operations live, e.g. /api/v1.
    explicit StandInService(QString prefix);

    // Handles one request and records it. Called on the server's thread. "/" and "/approve" are the
    // person's page (see page()), not recorded.
    StandInAnswer handle(RecordedRequest request);

    // The page a person uses as they would their account: GET / shows a form for the code the
    // setup window shows and the last readings and state events received, newest first; POST
    // /approve (form field "code") enters the code and answers 303 See Other to the page, whose
    // address says how it went (/?paired=CODE or /?unknown=CODE), so reloading the page shows that
    // again without entering the code a second time.
    StandInAnswer page(const RecordedRequest& request);

    // Keeping what the service knows between runs: its devices (with their tokens' SHA-256), the
    // pairings of the last day, the last readings and events the page shows, and per device the
    // times of its newest 3000 readings and its last 100 events. Reads `path` when it exists and
    // from then on replaces it (mode 0600, atomically) after each change. A file that cannot be
    // read or understood is moved aside, not lost: the service starts empty and the returned notes
    // say where the file went. An error when the folder cannot be made or the file neither read nor
    // moved aside. Called once, before the first request.
    std::expected<QStringList, QString> keepStateIn(const QString& path);

    QString prefix() const { return m_prefix; }

    // Settings. The clock defaults to the system clock; it is called on the server's thread, under
    // the service's lock, so a test's clock must be safe to read from there.
    void setClock(Clock clock);
    // Readings dated later than now plus this are refused as "too_far_in_future" (default 5 minutes).
    void setFutureTolerance(std::chrono::seconds tolerance);
    // How long a pairing code stays valid (default 10 minutes).
    void setPairingLifetime(std::chrono::seconds lifetime);
    // While on, a readings upload or state event whose body has a "power" key is refused with 400.
    void setRefusesPower(bool refuses);
    // Keys merged into the "data" of every successful answer of `operation` (e.g. {"checkNow": true}).
    void setAnswerExtras(const QString& operation, nlohmann::ordered_json extras);

    // Faults: the next `times` requests of `operation` (empty: any operation) meet `fault`;
    // `times` -1 means every request until cleared. The earliest injected matching fault wins.
    void inject(Fault fault, const QString& operation = {}, int times = 1);
    void clearFaults();

    // Pairing: the code of the latest started pairing, and the person entering a code, which makes
    // the device the next poll collects; nothing when no pairing waits under that code.
    std::optional<QString> latestPairingCode() const;
    std::optional<StandInDevice> approvePairing(const QString& code,
                                                const QString& monitorName = QStringLiteral("Home"),
                                                const std::optional<QString>& locationName = std::nullopt);

    // Devices.
    StandInDevice addDevice(const QString& name = QStringLiteral("Home"),
                            const std::optional<QString>& placeName = std::nullopt);
    bool removeDevice(const QString& monitorId);
    qsizetype storedReadingCount(const QString& monitorId) const;
    QStringList stateEvents(const QString& monitorId) const;

    // What arrived lately, newest first: the readings stored (their JSON) and the state events
    // (event and time), each with when it was received; at most 50 of each are kept.
    struct Received {
        std::chrono::system_clock::time_point at;
        QString monitorId;
        nlohmann::json body;
    };
    QList<Received> lastReadings() const;
    QList<Received> lastEvents() const;

    // Recording: the last `limit` requests are kept (default 1000; 0 keeps none). requestCount()
    // counts every request ever handled.
    QList<RecordedRequest> requests() const;
    qsizetype requestCount() const;
    void clearRequests();
    void setRecordLimit(qsizetype limit);

    // The body of an error answer: {"error": {"code", "retryAfterSeconds", "message"}}, each key
    // only when given.
    static QByteArray errorBody(const std::optional<QString>& code,
                                const std::optional<double>& retryAfterSeconds = std::nullopt,
                                const std::optional<QString>& message = std::nullopt);

private:
    struct Rule {
        Fault fault;
        QString operation;
        int times;
    };
    struct Pairing {
        QString pairingId;
        QString code;
        QByteArray deviceSecretHash; // SHA-256 of the secret the client started the pairing with
        QString name;
        std::chrono::system_clock::time_point expiresAt;
        enum class Stage { waiting, approved, collected } stage = Stage::waiting;
        QString monitorId;
        QString token; // while approved: the device token the next poll hands out
    };
    struct Device {
        QString monitorId;
        QString name;
        std::optional<QString> placeName;
        QString state = QStringLiteral("active");
        bool removed = false;
        QByteArray tokenHash; // SHA-256 of the device token
        QSet<std::int64_t> readingTimes;
        QStringList events;
    };

    StandInAnswer route(const RecordedRequest& request, const QString& operation);
    StandInAnswer pairingStart(const nlohmann::json& body);
    StandInAnswer pairingPoll(const nlohmann::json& body);
    StandInAnswer readings(Device& device, const nlohmann::json& body);
    StandInAnswer stateEvent(Device& device, const nlohmann::json& body);
    StandInAnswer success(const QString& operation, nlohmann::ordered_json data) const;
    nlohmann::ordered_json deviceStatus(const Device& device) const;
    Device* deviceFor(const RecordedRequest& request, StandInAnswer& refusal);
    std::optional<Fault> takeFault(const QString& operation);
    static QString makeToken();
    static QByteArray hashOf(const QString& secret);
    StandInDevice createDevice(const QString& name, const std::optional<QString>& placeName);
    // Writes what is kept after a change; called under the lock. Does nothing without keepStateIn().
    void saveState();
    QByteArray stateBytes() const;
    std::expected<void, QString> loadState(const QByteArray& bytes);

    const QString m_prefix;
    mutable std::mutex m_mutex;
    Clock m_clock;
    std::chrono::seconds m_futureTolerance{300};
    std::chrono::seconds m_pairingLifetime{600};
    bool m_refusesPower = false;
    QHash<QString, nlohmann::ordered_json> m_extras;
    std::deque<Rule> m_rules;
    QHash<QString, Pairing> m_pairings; // by pairing id
    QString m_latestPairingId;
    QHash<QString, Device> m_devices;    // by monitor id
    QHash<QByteArray, QString> m_tokens; // SHA-256 of a token -> monitor id
    std::deque<Received> m_lastReadings; // newest first
    std::deque<Received> m_lastEvents;   // newest first
    std::deque<RecordedRequest> m_requests;
    qsizetype m_recordLimit = 1000;
    qsizetype m_requestCount = 0;
    int m_nextMonitor = 1;
    QString m_statePath;      // empty: nothing is kept
    bool m_stateSaved = true; // the last write of the state succeeded; a failure is told once
};

} // namespace qv::standin
