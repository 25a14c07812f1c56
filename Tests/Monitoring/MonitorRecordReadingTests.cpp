/*
 * Checks how wire records are read from JSON. Full and minimal answers read from stored files must
 * equal records built field by field, and strict readers must reject the whole record on any type,
 * range or shape violation. Unknown enumeration strings fall back to unknown, update advice is
 * read leniently, and errors name the bad field without quoting input. decode takes bytes and
 * fromJson takes an already parsed nlohmann value; both return a result whose error carries a
 * description.
 */
#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Support/FixturePath.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;

namespace {

// Reads a stored file under the Monitoring folder and decodes it as T. An empty file or a failed
// decode is recorded as a test failure, and a default T is returned so the caller's equality check
// also fails instead of crashing.
template <typename T>
T decodedFixture(const char* name) {
    const QByteArray bytes = test::fixtureBytes(QStringLiteral("Monitoring/") + QString::fromLatin1(name));
    EXPECT_FALSE(bytes.isEmpty()) << name;
    auto record = decode<T>(bytes);
    EXPECT_TRUE(record.has_value()) << name << ": "
                                    << (record ? std::string() : record.error().description.toStdString());
    return record.value_or(T{});
}

// Wraps decode for one record type into a byte predicate, so the tables below can mix record types
// in one list and ask only whether reading succeeded.
template <typename T>
std::function<bool(const QByteArray&)> reads() {
    return [](const QByteArray& bytes) { return decode<T>(bytes).has_value(); };
}

} // namespace

TEST(MonitorRecordReading, ReadsFullAnswersFromFixtures) {
    MonitorReadingsResponse readings;
    readings.accepted = 3;
    readings.duplicates = 1;
    // The first rejected entry has index, time and reason; the second has no time, so the time is
    // optional while index and reason are required (a case below fails an entry without a reason).
    readings.rejected = {{4, QStringLiteral("2030-01-01T00:00:00Z"), QStringLiteral("too_far_in_future")},
                         {0, std::nullopt, QStringLiteral("invalid")}};
    readings.monitorId = QStringLiteral("mon_42");
    readings.state = MonitorState::active;
    readings.wanted = true;
    readings.alerting = false;
    readings.reason = QStringLiteral("ok");
    readings.sendEverySeconds = 300;
    readings.relearnHomeNetwork = false;
    readings.update = MonitorUpdateInfo{MonitorUpdateInfo::Status::available, QStringLiteral("2.5.0"),
                                        QStringLiteral("https://quorvale.com/download")};
    readings.retryAfterSeconds = 12.5;
    readings.checkNow = true;
    EXPECT_EQ(decodedFixture<MonitorReadingsResponse>("readings-response-full.json"), readings);

    MonitorReadingsResponse minimal;
    // A state string outside the known set does not fail the read; it becomes unknown, and every
    // other field of this answer stays at its default.
    minimal.state = MonitorState::unknown; // "paused_by_admin" is no wire string
    EXPECT_EQ(decodedFixture<MonitorReadingsResponse>("readings-response-minimal.json"), minimal);

    MonitorDeviceStatus status;
    status.monitorId = QStringLiteral("mon_42");
    status.name = QStringLiteral("Kitchen Mac");
    status.state = MonitorState::sleeping;
    status.wanted = true;
    status.alerting = true;
    status.reason = QStringLiteral("router_down");
    status.sendEverySeconds = 60;
    status.maxBatchSize = 50;
    status.relearnHomeNetwork = true;
    // The name holds a typographic apostrophe, so reading must keep non-ASCII text unchanged.
    status.placeName = QStringLiteral("Grandma’s flat");
    status.update = MonitorUpdateInfo{MonitorUpdateInfo::Status::required, QStringLiteral("3.0"),
                                      QStringLiteral("HTTPS://quorvale.com/get")};
    status.backlogBatchSize = 200;
    status.checkNow = false;
    EXPECT_EQ(decodedFixture<MonitorDeviceStatus>("device-status-full.json"), status);

    // The braces build the expected record positionally, and the extra parentheses stop its commas
    // from splitting the macro arguments.
    EXPECT_EQ(decodedFixture<PairingStartResponse>("pairing-start.json"),
              (PairingStartResponse{QStringLiteral("pair_7"), QStringLiteral("K7Q-2MX"),
                                    QStringLiteral("2025-03-01T14:15:00.000Z"), 3}));

    PairingPollResponse ready;
    ready.status = PairingPollResponse::Status::ready;
    ready.expiresAt = QStringLiteral("2025-03-01T14:15:00Z");
    ready.monitorToken = QStringLiteral("tok_abc123");
    ready.monitor = PairingPollResponse::Tracker{QStringLiteral("mon_42"), QStringLiteral("Kitchen Mac"),
                                                 QStringLiteral("Home")};
    ready.sendEverySeconds = 60;
    ready.maxBatchSize = 100;
    EXPECT_EQ(decodedFixture<PairingPollResponse>("pairing-poll-ready.json"), ready);

    PairingPollResponse waiting;
    waiting.status = PairingPollResponse::Status::waiting;
    waiting.pollEverySeconds = 2;
    EXPECT_EQ(decodedFixture<PairingPollResponse>("pairing-poll-waiting.json"), waiting);

    const auto file = decodedFixture<std::vector<MonitorReading>>("reading-file.json");
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0].delayMs, 23.4);
    // The file stores this loss as a whole number, and reading must still give a double equal to
    // 0.0.
    EXPECT_EQ(file[0].lossPercent, 0.0); // an integer where a number is expected
    EXPECT_EQ(file[1].downloadMbps, std::nullopt);
    EXPECT_FALSE(file[1].routerReachable);
}

TEST(MonitorRecordReading, StrictReadersFailTheWholeRecordOnAnyViolation) {
    struct Case {
        const char* name;
        std::function<bool(const QByteArray&)> reads;
        const char* json;
    };
    const auto status = reads<MonitorDeviceStatus>();
    const auto readings = reads<MonitorReadingsResponse>();
    const auto poll = reads<PairingPollResponse>();
    const auto start = reads<PairingStartResponse>();
    const auto reading = reads<MonitorReading>();
    const auto removed = reads<MonitorDeleteResponse>();
    const auto list = reads<std::vector<MonitorReading>>();
    // Each case breaks a single rule, and the whole decode must fail rather than skip the bad
    // field or entry. Integers must fit signed 64 bits exactly: one past the highest, one below
    // the lowest and anything beyond fail, as does a fraction such as 5.5. Null for a required
    // field fails even though null for an optional passes below.
    const Case failing[] = {
        {"not an object: array", status, R"([{"state":"active","wanted":true}])"},
        {"not an object: string", status, R"("active")"},
        {"not an object: null", removed, "null"},
        {"required missing", status, R"({"state":"active"})"},
        {"required null", status, R"({"state":"active","wanted":null})"},
        {"Boolean given as string", status, R"({"state":"active","wanted":"true"})"},
        {"Boolean given as number", removed, R"({"deleted":1})"},
        {"enumeration not a string", status, R"({"state":1,"wanted":true})"},
        {"poll status not a string", poll, R"({"status":true})"},
        {"optional of the wrong type", status, R"({"state":"active","wanted":true,"placeName":7})"},
        {"integer with a fraction", status, R"({"state":"active","wanted":true,"maxBatchSize":5.5})"},
        {"integer given as string", status, R"({"state":"active","wanted":true,"sendEverySeconds":"60"})"},
        {"integer above signed 64 bits", readings,
         R"({"accepted":9223372036854775808,"duplicates":0,"rejected":[],"state":"active","wanted":true})"},
        {"integer below signed 64 bits", status,
         R"({"state":"active","wanted":true,"maxBatchSize":-9223372036854775809})"},
        {"integer far below signed 64 bits", status,
         R"({"state":"active","wanted":true,"maxBatchSize":-9223372036854776000})"},
        {"integer far above signed 64 bits", status,
         R"({"state":"active","wanted":true,"maxBatchSize":18446744073709551616})"},
        {"number given as string", readings,
         R"({"accepted":1,"duplicates":0,"rejected":[],"state":"active","wanted":true,"retryAfterSeconds":"5"})"},
        {"rejected missing", readings, R"({"accepted":1,"duplicates":0,"state":"active","wanted":true})"},
        {"rejected not a list", readings,
         R"({"accepted":1,"duplicates":0,"rejected":{},"state":"active","wanted":true})"},
        {"one rejected entry without reason", readings,
         R"({"accepted":1,"duplicates":0,"rejected":[{"index":0,"reason":"x"},{"index":1}],"state":"active","wanted":true})"},
        {"rejected index not an integer", readings,
         R"({"accepted":1,"duplicates":0,"rejected":[{"index":"0","reason":"x"}],"state":"active","wanted":true})"},
        {"tracker without name", poll, R"({"status":"ready","monitor":{"id":"m"}})"},
        {"tracker not an object", poll, R"({"status":"ready","monitor":"m"})"},
        {"pairing start without expiry", start, R"({"pairingId":"p","code":"c"})"},
        {"pairing expiry as number", start, R"({"pairingId":"p","code":"c","expiresAt":1740837900})"},
        {"reading without onWifi", reading,
         R"({"takenAt":"2025-03-01T14:05:00Z","routerReachable":true,"internetReachable":true})"},
        {"reading time as number", reading,
         R"({"takenAt":0,"routerReachable":true,"internetReachable":true,"onWifi":true})"},
        {"one bad reading fails the list", list,
         R"([{"takenAt":"2025-03-01T14:05:00Z","routerReachable":true,"internetReachable":true,"onWifi":true},{}])"},
        {"list not an array", list, R"({"readings":[]})"},
        {"malformed JSON", status, R"({"state":"active","wanted":true)"},
        {"number out of double range", readings,
         R"({"accepted":1,"duplicates":0,"rejected":[],"state":"active","wanted":true,"retryAfterSeconds":1e400})"},
        {"invalid UTF-8", status, "{\"state\":\"active\",\"wanted\":true,\"name\":\"\xC3\x28\"}"},
        {"empty body", status, ""},
    };
    for (const Case& c : failing) {
        EXPECT_FALSE(c.reads(QByteArray(c.json))) << c.name;
    }

    // Counterpart rules: unknown keys are skipped, null for an optional reads as absent, and a
    // float with no fraction (5.0, 1e2) is accepted as an integer. Both ends of the signed 64-bit
    // range are accepted, an integer is accepted where a floating number is expected, and an empty
    // array is a valid list.
    const Case passing[] = {
        {"unknown keys ignored", status, R"({"state":"active","wanted":true,"extra":{"nested":[1,2]}})"},
        {"null optional is absent", status,
         R"({"state":"active","wanted":true,"placeName":null,"checkNow":null})"},
        {"integer written as whole float", status, R"({"state":"active","wanted":true,"maxBatchSize":5.0})"},
        {"integer with exponent", status, R"({"state":"active","wanted":true,"maxBatchSize":1e2})"},
        {"lowest signed 64-bit integer", status,
         R"({"state":"active","wanted":true,"maxBatchSize":-9223372036854775808})"},
        {"highest signed 64-bit integer", status,
         R"({"state":"active","wanted":true,"maxBatchSize":9223372036854775807})"},
        {"number given as integer", readings,
         R"({"accepted":1,"duplicates":0,"rejected":[],"state":"active","wanted":true,"retryAfterSeconds":30})"},
        {"empty reading list", list, "[]"},
    };
    for (const Case& c : passing) {
        EXPECT_TRUE(c.reads(QByteArray(c.json))) << c.name;
    }
}

TEST(MonitorRecordReading, UnknownEnumerationStringsReadAsUnknown) {
    // Matching is exact and case-sensitive: only the listed lower-case strings map to their
    // states. "Active", " active" and "paused" read as unknown, while the record itself still
    // reads successfully.
    const std::pair<const char*, MonitorState> states[] = {
        {"pending", MonitorState::pending},   {"active", MonitorState::active},
        {"sleeping", MonitorState::sleeping}, {"shutting_down", MonitorState::shuttingDown},
        {"away", MonitorState::away},         {"revoked", MonitorState::revoked},
        {"unknown", MonitorState::unknown},   {"Active", MonitorState::unknown},
        {" active", MonitorState::unknown},   {"", MonitorState::unknown},
        {"paused", MonitorState::unknown},
    };
    for (const auto& [wire, expected] : states) {
        const auto status = fromJson<MonitorDeviceStatus>({{"state", wire}, {"wanted", true}});
        ASSERT_TRUE(status.has_value()) << wire;
        EXPECT_EQ(status->state, expected) << wire;
    }

    using Status = PairingPollResponse::Status;
    // The poll status follows the same rule: "pending" is valid as a monitor state but not here,
    // and "READY" differs only in case, so both give unknown.
    const std::pair<const char*, Status> polls[] = {
        {"waiting", Status::waiting}, {"ready", Status::ready},     {"collected", Status::collected},
        {"expired", Status::expired}, {"unknown", Status::unknown}, {"pending", Status::unknown},
        {"READY", Status::unknown},
    };
    for (const auto& [wire, expected] : polls) {
        const auto poll = fromJson<PairingPollResponse>({{"status", wire}});
        ASSERT_TRUE(poll.has_value()) << wire;
        EXPECT_EQ(poll->status, expected) << wire;
    }
}

TEST(MonitorRecordReading, UpdateAdviceIsReadLenientlyAndNeverFails) {
    using Status = MonitorUpdateInfo::Status;
    const QString link = QStringLiteral("https://quorvale.com/get");
    struct Case {
        const char* json;
        MonitorUpdateInfo expected;
    };
    // Update advice is never rejected. An unrecognised status string such as "Required" or
    // "mandatory" reads as ok, and a field of the wrong type is dropped while valid fields beside
    // it are kept. A status of the wrong type, or input that is not an object at all, including
    // null, gives default-constructed advice.
    const Case cases[] = {
        {R"({"status":"available","latestVersion":"2.5","url":"https://quorvale.com/get"})",
         {Status::available, QStringLiteral("2.5"), link}},
        {R"({"status":"required"})", {Status::required, std::nullopt, std::nullopt}},
        {R"({"status":"ok","latestVersion":"2.5"})", {Status::ok, QStringLiteral("2.5"), std::nullopt}},
        {R"({"status":"Required","url":42})", {Status::ok, std::nullopt, std::nullopt}},
        {R"({"status":"mandatory","latestVersion":["2.5"],"url":"https://quorvale.com/get"})",
         {Status::ok, std::nullopt, link}},
        {R"({"status":1})", {}},
        {R"({"status":null,"url":null})", {}},
        {R"({})", {}},
        {"42", {}},
        {R"("available")", {}},
        {R"(["available"])", {}},
        {"null", {}},
    };
    for (const Case& c : cases) {
        const auto info = decode<MonitorUpdateInfo>(QByteArray(c.json));
        ASSERT_TRUE(info.has_value()) << c.json;
        EXPECT_EQ(*info, c.expected) << c.json;
    }

    // Inside an answer: a missing key or null is no advice; any other value is advice.
    const auto withUpdate = [](nlohmann::json update) {
        nlohmann::json status = {{"state", "active"}, {"wanted", true}};
        status["update"] = std::move(update);
        return fromJson<MonitorDeviceStatus>(status);
    };
    EXPECT_EQ(withUpdate(nullptr).value().update, std::nullopt);
    // A number or a bare string still counts as advice being present and reads as default advice,
    // unlike null, which means absent.
    EXPECT_EQ(withUpdate(7).value().update, MonitorUpdateInfo{});
    EXPECT_EQ(withUpdate("required").value().update, MonitorUpdateInfo{});
    const auto noKey = fromJson<MonitorDeviceStatus>({{"state", "active"}, {"wanted", true}});
    EXPECT_EQ(noKey.value().update, std::nullopt);
}

TEST(MonitorRecordReading, ErrorsNameTheFieldButNeverQuoteTheInput) {
    // The input turns into malformed JSON right after the token, so the parse error must not echo
    // the token text.
    const auto badJson = decode<PairingPollResponse>(QByteArray(R"({"monitorToken":"SECRETTOKEN", x})"));
    ASSERT_FALSE(badJson.has_value());
    EXPECT_FALSE(badJson.error().description.contains(QStringLiteral("SECRET")));

    const auto badType = decode<PairingPollResponse>(QByteArray(
        R"({"status":"ready","monitorToken":"SECRETTOKEN","monitor":{"id":"SECRETID","name":5}})"));
    ASSERT_FALSE(badType.has_value());
    const QString description = badType.error().description;
    EXPECT_FALSE(description.contains(QStringLiteral("SECRET")));
    EXPECT_TRUE(description.contains(QStringLiteral("monitor"))) << description.toStdString();
    EXPECT_TRUE(description.contains(QStringLiteral("name"))) << description.toStdString();

    // A value built in memory with invalid UTF-8 is read without throwing.
    nlohmann::json built = {{"state", "active"}, {"wanted", true}, {"name", std::string("bad \xC3\x28")}};
    EXPECT_TRUE(fromJson<MonitorDeviceStatus>(built).has_value());
}

TEST(MonitorRecordReading, ReadRecordsCompareFieldByFieldAndAdviceHashes) {
    const MonitorUpdateInfo advice{MonitorUpdateInfo::Status::available, QStringLiteral("2.5"), std::nullopt};
    MonitorUpdateInfo same = advice;
    MonitorUpdateInfo emptyUrl = advice;
    emptyUrl.url = QString();
    EXPECT_EQ(advice, same);
    EXPECT_NE(advice, emptyUrl); // absent equals only absent
    EXPECT_EQ(std::hash<MonitorUpdateInfo>{}(advice), std::hash<MonitorUpdateInfo>{}(same));
    // The hash must also tell an absent url from an empty one, and qHash must agree for equal
    // records, so both hash forms can key containers.
    EXPECT_NE(std::hash<MonitorUpdateInfo>{}(advice), std::hash<MonitorUpdateInfo>{}(emptyUrl));
    EXPECT_EQ(qHash(advice), qHash(same));
}
