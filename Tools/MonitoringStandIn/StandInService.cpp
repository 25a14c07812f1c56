#include "Tools/MonitoringStandIn/StandInService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <utility>

namespace qv::standin {

namespace {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

const QString kPairingStart = QStringLiteral("monitor-pairing/start");
const QString kPairingPoll = QStringLiteral("monitor-pairing/poll");
const QString kReadings = QStringLiteral("monitor-device/readings");
const QString kState = QStringLiteral("monitor-device/state");
const QString kStatus = QStringLiteral("monitor-device/status");
const QString kRemove = QStringLiteral("monitor-device/remove");

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Whole seconds in UTC as ISO text; any fraction of a second is dropped.
std::string timeText(TimePoint time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return utf8(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate));
}

// Accepts ISO times with or without milliseconds but keeps whole seconds, so two readings taken
// within one second share a time and the later counts as a duplicate.
std::optional<std::int64_t> parseTime(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(value.get<std::string>());
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time.toSecsSinceEpoch();
}

QByteArray bytes(const Json& json) {
    const std::string text = json.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

StandInAnswer jsonAnswer(int status, const Json& body) {
    StandInAnswer answer;
    answer.status = status;
    answer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    answer.body = bytes(body);
    return answer;
}

StandInAnswer errorAnswer(int status, const QString& code, const QString& message) {
    StandInAnswer answer;
    answer.status = status;
    answer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    answer.body = StandInService::errorBody(code, std::nullopt, message);
    return answer;
}

StandInAnswer invalidRequest(const QString& message) {
    return errorAnswer(400, QStringLiteral("INVALID_REQUEST"), message);
}

bool isText(const nlohmann::json& object, const char* key) {
    return object.contains(key) && object[key].is_string();
}

QString text(const nlohmann::json& object, const char* key) {
    return QString::fromStdString(object[key].get<std::string>());
}

// Gives one field of the record a value of the wrong type; the last branch covers readings, state
// and status, whose records all carry "state".
void spoilTypes(const QString& operation, Json& data) {
    if (operation == kRemove) {
        data["deleted"] = "yes";
    } else if (operation == kPairingStart) {
        data["code"] = 123456;
    } else if (operation == kPairingPoll) {
        data["status"] = 1;
    } else {
        data["state"] = 5;
    }
}

StandInAnswer applyAnswerFault(AnswerFault fault, const QString& operation, const StandInAnswer& normal) {
    // Error and redirect answers pass through unchanged, so only 2xx answers, which come from
    // success and always hold a JSON envelope, are parsed here.
    if (normal.status < 200 || normal.status > 299) {
        return normal;
    }
    Json envelope = Json::parse(normal.body.constData(), normal.body.constData() + normal.body.size());
    Json data = envelope["data"];
    switch (fault) {
    case AnswerFault::bareRecord:
        return jsonAnswer(200, data);
    case AnswerFault::successFalse:
        return jsonAnswer(200, Json{{"success", false}, {"data", data}});
    case AnswerFault::successNotBoolean:
        return jsonAnswer(200, Json{{"success", "yes"}, {"data", data}});
    case AnswerFault::dataNull:
        return jsonAnswer(200, Json{{"success", true}, {"data", nullptr}});
    case AnswerFault::noContent: {
        StandInAnswer answer;
        answer.status = 204;
        return answer;
    }
    case AnswerFault::wrongTypes:
        spoilTypes(operation, data);
        return jsonAnswer(200, Json{{"success", true}, {"data", data}});
    case AnswerFault::notJson: {
        StandInAnswer answer;
        answer.status = 200;
        answer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/html")});
        answer.body = QByteArrayLiteral("<html><body>Service temporarily elsewhere</body></html>");
        return answer;
    }
    }
    return normal;
}

// Only the six events isEvent accepts reach this; any other text keeps the current state.
QString stateAfter(const QString& event, const QString& current) {
    if (event == QStringLiteral("going_to_sleep") || event == QStringLiteral("app_closing")) {
        return QStringLiteral("sleeping");
    }
    if (event == QStringLiteral("shutting_down")) {
        return QStringLiteral("shutting_down");
    }
    if (event == QStringLiteral("away")) {
        return QStringLiteral("away");
    }
    if (event == QStringLiteral("woke_up") || event == QStringLiteral("back_home")) {
        return QStringLiteral("active");
    }
    return current;
}

// Keeps the newest 50 entries, newest first.
void remember(std::deque<StandInService::Received>& list, StandInService::Received entry) {
    // The front is the newest; a 51st entry drops the oldest from the back.
    list.push_front(std::move(entry));
    if (list.size() > 50) {
        list.pop_back();
    }
}

bool isEvent(const QString& event) {
    static const QStringList events{QStringLiteral("going_to_sleep"), QStringLiteral("woke_up"),
                                    QStringLiteral("shutting_down"),  QStringLiteral("app_closing"),
                                    QStringLiteral("away"),           QStringLiteral("back_home")};
    return events.contains(event);
}

} // namespace

// The clock defaults to the system clock; setClock lets tests move time for pairing expiry and the
// future check on readings.
StandInService::StandInService(QString prefix)
    : m_prefix(std::move(prefix))
    , m_clock([] { return std::chrono::system_clock::now(); }) {
}

// Each part is added only when given, e.g. code "X" and 2.5 seconds give
// {"error":{"code":"X","retryAfterSeconds":2.5}}.
QByteArray StandInService::errorBody(const std::optional<QString>& code,
                                     const std::optional<double>& retryAfterSeconds,
                                     const std::optional<QString>& message) {
    Json error = Json::object();
    if (code) {
        error["code"] = utf8(*code);
    }
    if (retryAfterSeconds) {
        error["retryAfterSeconds"] = *retryAfterSeconds;
    }
    if (message) {
        error["message"] = utf8(*message);
    }
    return bytes(Json{{"error", error}});
}

void StandInService::setClock(Clock clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

void StandInService::setFutureTolerance(std::chrono::seconds tolerance) {
    std::lock_guard lock(m_mutex);
    m_futureTolerance = tolerance;
}

void StandInService::setPairingLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(m_mutex);
    m_pairingLifetime = lifetime;
}

void StandInService::setRefusesPower(bool refuses) {
    std::lock_guard lock(m_mutex);
    m_refusesPower = refuses;
}

void StandInService::setAnswerExtras(const QString& operation, nlohmann::ordered_json extras) {
    std::lock_guard lock(m_mutex);
    m_extras.insert(operation, std::move(extras));
}

// A count of 0 adds no rule; a negative count is never decremented by takeFault, so that rule
// applies until clearFaults. An empty operation matches every request.
void StandInService::inject(Fault fault, const QString& operation, int times) {
    std::lock_guard lock(m_mutex);
    if (times != 0) {
        m_rules.push_back(Rule{std::move(fault), operation, times});
    }
}

void StandInService::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

// The code of the most recently started pairing, whatever its stage now.
std::optional<QString> StandInService::latestPairingCode() const {
    std::lock_guard lock(m_mutex);
    const auto found = m_pairings.constFind(m_latestPairingId);
    if (found == m_pairings.cend()) {
        return std::nullopt;
    }
    return found->code;
}

std::optional<StandInDevice> StandInService::approvePairing(const QString& code, const QString& monitorName,
                                                            const std::optional<QString>& locationName) {
    std::lock_guard lock(m_mutex);
    for (Pairing& pairing : m_pairings) {
        // pairingStart keeps codes unique among waiting pairings, so at most one pairing matches
        // here.
        if (pairing.code != code || pairing.stage != Pairing::Stage::waiting) {
            continue;
        }
        // An expired pairing is left waiting and unchanged; the device's poll then reports
        // "expired".
        if (m_clock() >= pairing.expiresAt) {
            return std::nullopt;
        }
        const StandInDevice device = createDevice(monitorName, locationName);
        pairing.stage = Pairing::Stage::approved;
        pairing.monitorId = device.monitorId;
        // The plain token stays on the pairing until the device's poll collects it.
        pairing.token = device.token;
        saveState();
        return device;
    }
    return std::nullopt;
}

StandInDevice StandInService::addDevice(const QString& name, const std::optional<QString>& placeName) {
    std::lock_guard lock(m_mutex);
    const StandInDevice device = createDevice(name, placeName);
    saveState();
    return device;
}

bool StandInService::removeDevice(const QString& monitorId) {
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.find(monitorId);
    if (found == m_devices.end()) {
        return false;
    }
    // The device and its token hash are kept, so later requests with its token get 410 rather than
    // 401.
    found->removed = true;
    saveState();
    return true;
}

qsizetype StandInService::storedReadingCount(const QString& monitorId) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.constFind(monitorId);
    // Counts distinct reading times in seconds, not readings sent.
    return found == m_devices.cend() ? 0 : found->readingTimes.size();
}

QStringList StandInService::stateEvents(const QString& monitorId) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.constFind(monitorId);
    return found == m_devices.cend() ? QStringList{} : found->events;
}

QList<StandInService::Received> StandInService::lastReadings() const {
    std::lock_guard lock(m_mutex);
    return QList<Received>(m_lastReadings.begin(), m_lastReadings.end());
}

QList<StandInService::Received> StandInService::lastEvents() const {
    std::lock_guard lock(m_mutex);
    return QList<Received>(m_lastEvents.begin(), m_lastEvents.end());
}

QList<RecordedRequest> StandInService::requests() const {
    std::lock_guard lock(m_mutex);
    return QList<RecordedRequest>(m_requests.begin(), m_requests.end());
}

qsizetype StandInService::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requestCount;
}

void StandInService::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void StandInService::setRecordLimit(qsizetype limit) {
    std::lock_guard lock(m_mutex);
    m_recordLimit = limit;
    // A limit of 0 or less clears every recorded request, and handle then records none.
    while (static_cast<qsizetype>(m_requests.size()) > m_recordLimit) {
        m_requests.pop_front();
    }
}

// The caller must hold m_mutex. Only the token's hash is kept; the plain token is returned this
// once.
StandInDevice StandInService::createDevice(const QString& name, const std::optional<QString>& placeName) {
    const QString token = makeToken();
    Device device;
    // "mon_" followed by the counter's current value, which then goes up by one.
    device.monitorId = QStringLiteral("mon_%1").arg(m_nextMonitor++);
    device.name = name;
    device.placeName = placeName;
    device.tokenHash = hashOf(token);
    m_tokens.insert(device.tokenHash, device.monitorId);
    m_devices.insert(device.monitorId, device);
    return StandInDevice{device.monitorId, token};
}

QByteArray StandInService::hashOf(const QString& secret) {
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

// 32 random bytes in unpadded base64url, which is 43 characters.
QString StandInService::makeToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray raw(reinterpret_cast<const char*>(words), sizeof words);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Rules are tried in the order they were injected; the first match is used and, when counted, uses
// up one of its times and is erased at zero.
std::optional<Fault> StandInService::takeFault(const QString& operation) {
    for (auto rule = m_rules.begin(); rule != m_rules.end(); ++rule) {
        if (!rule->operation.isEmpty() && rule->operation != operation) {
            continue;
        }
        Fault fault = rule->fault;
        if (rule->times > 0 && --rule->times == 0) {
            m_rules.erase(rule);
        }
        return fault;
    }
    return std::nullopt;
}

StandInAnswer StandInService::handle(RecordedRequest request) {
    // The page paths are answered before the lock is taken, and are neither counted nor recorded.
    if (request.path == QStringLiteral("/") || request.path == QStringLiteral("/approve")) {
        return page(request);
    }
    std::lock_guard lock(m_mutex);
    const QString base = m_prefix + QLatin1Char('/');
    // With prefix "/api/v1", "/api/v1/monitor-device/status" gives operation
    // "monitor-device/status"; paths outside the prefix keep an empty operation and only match
    // rules with an empty operation.
    if (request.path.startsWith(base)) {
        request.operation = request.path.mid(base.size());
    }
    // Counted even when recording is off, so requestCount stays right after clearRequests or with
    // a limit of 0.
    ++m_requestCount;
    if (m_recordLimit > 0) {
        m_requests.push_back(request);
        if (static_cast<qsizetype>(m_requests.size()) > m_recordLimit) {
            m_requests.pop_front();
        }
    }

    const std::optional<Fault> fault = takeFault(request.operation);
    if (fault) {
        // Connection faults, error answers and redirects all return before route, so the request
        // is not carried out: nothing is stored and no pairing advances.
        if (const auto* connection = std::get_if<ConnectionFault>(&*fault)) {
            StandInAnswer answer;
            switch (*connection) {
            case ConnectionFault::closeWithoutAnswer:
                answer.action = StandInAnswer::Action::close;
                break;
            case ConnectionFault::stall:
                answer.action = StandInAnswer::Action::stall;
                break;
            case ConnectionFault::garbageStatusLine:
                answer.action = StandInAnswer::Action::garbage;
                break;
            case ConnectionFault::reset:
                answer.action = StandInAnswer::Action::reset;
                break;
            case ConnectionFault::endlessBody:
                answer.action = StandInAnswer::Action::endless;
                break;
            }
            return answer;
        }
        if (const auto* error = std::get_if<ErrorAnswer>(&*fault)) {
            StandInAnswer answer;
            answer.status = error->status;
            // Content-Type goes out only when there is a body to describe.
            if (!error->body.isEmpty()) {
                answer.headers.append(
                    {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            }
            if (error->retryAfter) {
                answer.headers.append({QByteArrayLiteral("Retry-After"), *error->retryAfter});
            }
            answer.body = error->body;
            return answer;
        }
        if (const auto* redirect = std::get_if<Redirect>(&*fault)) {
            StandInAnswer answer;
            answer.status = redirect->status;
            answer.headers.append({QByteArrayLiteral("Location"), redirect->location.toEncoded()});
            return answer;
        }
    }
    // Answer faults are applied after routing, so the request's effects take place and only the
    // answer changes.
    StandInAnswer answer = route(request, request.operation);
    if (fault) {
        if (const auto* answerFault = std::get_if<AnswerFault>(&*fault)) {
            return applyAnswerFault(*answerFault, request.operation, answer);
        }
    }
    return answer;
}

StandInAnswer StandInService::route(const RecordedRequest& request, const QString& operation) {
    struct Route {
        const QString& operation;
        const char* method;
    };
    // Pairing start and poll need no token; all other operations require a device token.
    static const Route routes[] = {{kPairingStart, "POST"}, {kPairingPoll, "POST"}, {kReadings, "POST"},
                                   {kState, "POST"},        {kStatus, "GET"},       {kRemove, "POST"}};
    const Route* route = nullptr;
    for (const Route& candidate : routes) {
        if (candidate.operation == operation) {
            route = &candidate;
        }
    }
    if (!route) {
        // Unknown operations, including every path outside the prefix, get 404 before the method
        // is checked.
        return errorAnswer(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no such path"));
    }
    // The method must match exactly as sent, so "post" gets 405.
    if (request.method != route->method) {
        return errorAnswer(405, QStringLiteral("METHOD_NOT_ALLOWED"), QStringLiteral("wrong method"));
    }

    nlohmann::json body;
    // Remove takes no body and GET status has none; parsing without exceptions gives a discarded
    // value for bad JSON, which is not an object and so gets 400.
    if (route->method == QByteArrayView("POST") && operation != kRemove) {
        body = nlohmann::json::parse(request.body.constData(), request.body.constData() + request.body.size(),
                                     nullptr, false);
        if (!body.is_object()) {
            return invalidRequest(QStringLiteral("the body is not a JSON object"));
        }
    }
    if (operation == kPairingStart) {
        return pairingStart(body);
    }
    if (operation == kPairingPoll) {
        return pairingPoll(body);
    }

    StandInAnswer refusal;
    Device* device = deviceFor(request, refusal);
    if (!device) {
        return refusal;
    }
    // The check comes after the token, so an unknown device gets 401 even when the body has power.
    if (m_refusesPower && (operation == kReadings || operation == kState) && body.contains("power")) {
        return invalidRequest(QStringLiteral("power is not accepted"));
    }
    if (operation == kReadings) {
        return readings(*device, body);
    }
    if (operation == kState) {
        return stateEvent(*device, body);
    }
    if (operation == kStatus) {
        return success(operation, deviceStatus(*device));
    }
    // Only remove is left at this point.
    device->removed = true;
    saveState();
    return success(operation, Json{{"deleted", true}});
}

StandInService::Device* StandInService::deviceFor(const RecordedRequest& request, StandInAnswer& refusal) {
    // A missing header or one without the exact "Bearer " prefix gives an empty token, which is
    // refused with 401.
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    const QByteArray scheme = QByteArrayLiteral("Bearer ");
    const QString token =
        authorization.startsWith(scheme) ? QString::fromLatin1(authorization.mid(scheme.size())) : QString();
    const auto monitorId = m_tokens.constFind(hashOf(token));
    if (token.isEmpty() || monitorId == m_tokens.cend()) {
        refusal = errorAnswer(401, QStringLiteral("UNAUTHORIZED"), QStringLiteral("unknown device token"));
        return nullptr;
    }
    Device& device = m_devices[*monitorId];
    if (device.removed) {
        refusal =
            errorAnswer(410, QStringLiteral("MONITOR_REMOVED"), QStringLiteral("the monitor was removed"));
        return nullptr;
    }
    return &device;
}

// Top-level keys of the operation's extras overwrite the record's, e.g. extras {"wanted": false}
// on status turn "wanted" false; extras that are not an object are ignored.
StandInAnswer StandInService::success(const QString& operation, nlohmann::ordered_json data) const {
    const auto extras = m_extras.constFind(operation);
    if (extras != m_extras.cend() && extras->is_object()) {
        for (const auto& [key, value] : extras->items()) {
            data[key] = value;
        }
    }
    return jsonAnswer(200, Json{{"success", true}, {"data", std::move(data)}});
}

nlohmann::ordered_json StandInService::deviceStatus(const Device& device) const {
    Json status{{"monitorId", utf8(device.monitorId)},
                {"name", utf8(device.name)},
                {"state", utf8(device.state)},
                {"wanted", true},
                {"sendEverySeconds", 60},
                {"maxBatchSize", 500}};
    if (device.placeName) {
        status["placeName"] = utf8(*device.placeName);
    }
    status["backlogBatchSize"] = 100;
    return status;
}

StandInAnswer StandInService::pairingStart(const nlohmann::json& body) {
    if (!isText(body, "name") || !isText(body, "platform") || !isText(body, "deviceSecret") ||
        (body.contains("appVersion") && !body["appVersion"].is_string())) {
        return invalidRequest(QStringLiteral("name, platform and deviceSecret are required"));
    }
    Pairing pairing;
    pairing.pairingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Draws six digits, zero-padded so 42 becomes "000042", again until no waiting pairing has the
    // same code.
    do {
        pairing.code =
            QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'));
    } while (std::any_of(m_pairings.cbegin(), m_pairings.cend(), [&](const Pairing& other) {
        return other.code == pairing.code && other.stage == Pairing::Stage::waiting;
    }));
    // Only the secret's hash is kept; each poll must send the same secret.
    pairing.deviceSecretHash = hashOf(text(body, "deviceSecret"));
    pairing.name = text(body, "name");
    pairing.expiresAt = m_clock() + m_pairingLifetime;
    m_pairings.insert(pairing.pairingId, pairing);
    m_latestPairingId = pairing.pairingId;
    saveState();
    return success(kPairingStart, Json{{"pairingId", utf8(pairing.pairingId)},
                                       {"code", utf8(pairing.code)},
                                       {"expiresAt", timeText(pairing.expiresAt)},
                                       {"pollEverySeconds", 3}});
}

StandInAnswer StandInService::pairingPoll(const nlohmann::json& body) {
    if (!isText(body, "pairingId") || !isText(body, "deviceSecret")) {
        return invalidRequest(QStringLiteral("pairingId and deviceSecret are required"));
    }
    const auto found = m_pairings.find(text(body, "pairingId"));
    // An unknown id and a wrong secret get the same 404.
    if (found == m_pairings.end() || found->deviceSecretHash != hashOf(text(body, "deviceSecret"))) {
        return errorAnswer(404, QStringLiteral("PAIRING_NOT_FOUND"), QStringLiteral("no such pairing"));
    }
    Pairing& pairing = *found;
    switch (pairing.stage) {
    case Pairing::Stage::collected:
        return success(kPairingPoll, Json{{"status", "collected"}});
    case Pairing::Stage::approved: {
        // The token is handed out once: the next poll finds the pairing collected and gets no
        // token.
        pairing.stage = Pairing::Stage::collected;
        const QString token = std::exchange(pairing.token, QString());
        saveState();
        const Device& device = m_devices[pairing.monitorId];
        Json monitor{{"id", utf8(device.monitorId)}, {"name", utf8(device.name)}};
        if (device.placeName) {
            monitor["locationName"] = utf8(*device.placeName);
        }
        return success(kPairingPoll, Json{{"status", "ready"},
                                          {"monitorToken", utf8(token)},
                                          {"monitor", monitor},
                                          {"sendEverySeconds", 60},
                                          {"maxBatchSize", 500}});
    }
    case Pairing::Stage::waiting:
        break;
    }
    // Expiry is checked only while waiting, so an approved pairing can still be collected after
    // its time.
    if (m_clock() >= pairing.expiresAt) {
        return success(kPairingPoll, Json{{"status", "expired"}});
    }
    return success(
        kPairingPoll,
        Json{{"status", "waiting"}, {"expiresAt", timeText(pairing.expiresAt)}, {"pollEverySeconds", 3}});
}

StandInAnswer StandInService::readings(Device& device, const nlohmann::json& body) {
    if (!body.contains("readings") || !body["readings"].is_array()) {
        return invalidRequest(QStringLiteral("readings must be a list"));
    }
    const nlohmann::json& list = body["readings"];
    std::vector<std::int64_t> times;
    times.reserve(list.size());
    // Every reading is checked before any is stored: one malformed reading refuses the whole batch
    // and nothing is kept.
    for (const nlohmann::json& reading : list) {
        const auto taken =
            reading.is_object() && reading.contains("takenAt") ? parseTime(reading["takenAt"]) : std::nullopt;
        if (!taken || !reading.contains("routerReachable") || !reading["routerReachable"].is_boolean() ||
            !reading.contains("internetReachable") || !reading["internetReachable"].is_boolean() ||
            !reading.contains("onWifi") || !reading["onWifi"].is_boolean()) {
            return invalidRequest(QStringLiteral("a reading is malformed"));
        }
        times.push_back(*taken);
    }
    // The newest time accepted in seconds: with a tolerance of 60 s, a reading 61 s ahead of the
    // clock is rejected and one 60 s ahead is stored.
    const auto latest =
        std::chrono::duration_cast<std::chrono::seconds>((m_clock() + m_futureTolerance).time_since_epoch())
            .count();
    int accepted = 0;
    int duplicates = 0;
    Json rejected = Json::array();
    for (std::size_t index = 0; index < times.size(); ++index) {
        // A rejection names the reading's index in the batch and its takenAt text as sent.
        if (times[index] > latest) {
            rejected.push_back(Json{{"index", index},
                                    {"takenAt", list[index]["takenAt"].get<std::string>()},
                                    {"reason", "too_far_in_future"}});
        } else if (device.readingTimes.contains(times[index])) {
            ++duplicates;
        } else {
            device.readingTimes.insert(times[index]);
            remember(m_lastReadings, Received{m_clock(), device.monitorId, list[index]});
            ++accepted;
        }
    }
    // A batch of only duplicates or rejections changes nothing, so nothing is saved.
    if (accepted > 0) {
        saveState();
    }
    return success(kReadings, Json{{"accepted", accepted},
                                   {"duplicates", duplicates},
                                   {"rejected", rejected},
                                   {"monitorId", utf8(device.monitorId)},
                                   {"state", utf8(device.state)},
                                   {"wanted", true},
                                   {"sendEverySeconds", 60}});
}

StandInAnswer StandInService::stateEvent(Device& device, const nlohmann::json& body) {
    if (!isText(body, "event") || !isEvent(text(body, "event"))) {
        return invalidRequest(QStringLiteral("unknown event"));
    }
    // "at" is optional but must parse as a time when present; it is not used beyond that check.
    if (body.contains("at") && !parseTime(body["at"])) {
        return invalidRequest(QStringLiteral("at is not a time"));
    }
    const QString event = text(body, "event");
    device.events.append(event);
    remember(m_lastEvents, Received{m_clock(), device.monitorId, body});
    // The event is kept in the device's list and the newest-events list even when it leaves the
    // state unchanged.
    device.state = stateAfter(event, device.state);
    saveState();
    return success(kState, deviceStatus(device));
}

} // namespace qv::standin
