/*
 * Tests MonitorReadingBuffer's list and its file. append keeps one reading per time, sorted,
 * within 48 hours either side of now and at most 3000 long, and rewrites the file compactly.
 * nextBatch hands out the oldest readings and prunes, removeSent drops what the server answered
 * for, and removeAll deletes the file. ReadingBufferFiles gives each test its own temporary
 * support folder. Because an instance reads its file only once, tests compare buffer.all(), the
 * raw file bytes and a fresh instance's view.
 */
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

#include "Core/Monitoring/Records/MonitoringModels.h"
#include "Tests/Buffer/ReadingBufferTestSupport.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ostream>
#include <string>
#include <thread>

namespace qv {
namespace {

using namespace qv::test;

class ReadingBufferFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_support.isValid());
        // The Quorvale folder is made beforehand so store() can write the main file directly with
        // QFile.
        ASSERT_TRUE(QDir(m_support.path()).mkpath(QStringLiteral("Quorvale")));
    }

    // Dereferenced unchecked; the locations test shows that a non-empty support folder yields a
    // path.
    QString mainPath() const { return *MonitorReadingBuffer::defaultFileURL(m_support.path()); }

    // Writes readings in a spaced-out form, so a rewrite by the buffer (always compact) shows.
    void store(const std::vector<MonitorReading>& readings) const {
        const auto json = toJson(readings);
        ASSERT_TRUE(json.has_value());
        // dump(1) gives the indented form, which differs from the bytes compact() returns for the
        // same readings.
        ASSERT_TRUE(writeFile(mainPath(), QByteArray::fromStdString(json->dump(1))));
    }

    // Dereferences encode's result without a check, so it only suits readings that encode.
    QByteArray compact(const std::vector<MonitorReading>& readings) const { return *encode(readings); }

    QTemporaryDir m_support;
};

// A trailing slash in the support path gives the same result; a missing or empty support path
// gives no file path at all.
TEST(ReadingBufferLocations, MainAndHeldFilesLieInTheQuorvaleFolderOfTheSupportDirectory) {
    EXPECT_EQ(MonitorReadingBuffer::defaultFileURL(QStringLiteral("/home/ann/.local/share")),
              QStringLiteral("/home/ann/.local/share/Quorvale/monitor-readings.json"));
    EXPECT_EQ(MonitorReadingBuffer::heldFileURL(QStringLiteral("/home/ann/.local/share/")),
              QStringLiteral("/home/ann/.local/share/Quorvale/monitor-held-readings.json"));
    EXPECT_EQ(MonitorReadingBuffer::defaultFileURL(std::nullopt), std::nullopt);
    EXPECT_EQ(MonitorReadingBuffer::heldFileURL(QString()), std::nullopt);
}

struct AppendCase {
    std::string name;
    std::vector<MonitorReading> stored;
    std::vector<MonitorReading> appended;
    std::vector<MonitorReading> expected;
};

void PrintTo(const AppendCase& example, std::ostream* out) {
    *out << example.name;
}

class ReadingBufferAppend : public ReadingBufferFiles, public ::testing::WithParamInterface<AppendCase> {};

// Each case seeds the file when stored is non-empty and appends at bufferNow(). It then checks the
// in-memory list, the exact file bytes, and a second instance that reads the saved file.
TEST_P(ReadingBufferAppend, KeepsOneOrderedReadingPerTimeWithinTheWindowAndRewritesTheFile) {
    const AppendCase& example = GetParam();
    if (!example.stored.empty()) {
        store(example.stored);
    }
    MonitorReadingBuffer buffer(mainPath());
    buffer.append(example.appended, bufferNow());

    EXPECT_EQ(buffer.all(), example.expected);
    EXPECT_EQ(fileBytes(mainPath()), compact(example.expected));
    // A fresh instance proves the saved file alone reproduces the list.
    EXPECT_EQ(MonitorReadingBuffer(mainPath()).all(), example.expected);
}

// Readings dated from windowStart to windowEnd, both ends included, survive an append, as the
// window cases below show.
constexpr Date now = bufferNow();
constexpr Date windowStart = now - 48h;
constexpr Date windowEnd = now + 48h;

// 3000 readings 30s apart end 30s before now. Appending one at now makes 3001, so the oldest
// leaves and the expected list is the same run shifted to end at now.
std::vector<MonitorReading> appendRollingPastCap() {
    auto readings = readingsUpTo(now - 30s, 3000, 30s);
    return readings;
}

std::vector<MonitorReading> appendRollingPastCapExpected() {
    auto readings = readingsUpTo(now, 3000, 30s);
    return readings;
}

// On equal times the stored reading wins, and within one call the first wins. A file that was out
// of order or held duplicates is sorted, but its stored duplicates are kept in their order. Text
// that does not parse as a full time is dropped on append, while fractional seconds parse. An
// append of nothing still writes a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingBufferAppend,
    ::testing::Values(AppendCase{"StoredTimeWinsOverANewReadingOfTheSameTime",
                                 {readingAt(now - 1min, 1)},
                                 {readingAt(now - 1min, 2)},
                                 {readingAt(now - 1min, 1)}},
                      AppendCase{"FirstOfTwoEqualTimesInOneCallWins",
                                 {},
                                 {readingAt(now, 1), readingAt(now, 2)},
                                 {readingAt(now, 1)}},
                      AppendCase{"EarlierReadingsGoToTheirSortedPlace",
                                 {readingAt(now - 3min), readingAt(now - 1min)},
                                 {readingAt(now - 2min), readingAt(now - 4min), readingAt(now - 2min, 2),
                                  readingAt(now - 3min, 2), readingAt(now)},
                                 {readingAt(now - 4min), readingAt(now - 3min), readingAt(now - 2min),
                                  readingAt(now - 1min), readingAt(now)}},
                      AppendCase{
                          "FileOutOfOrderWithDuplicatesIsSortedButNotRepaired",
                          {readingAt(now - 1min, 1), readingAt(now - 3min, 1), readingAt(now - 1min, 2)},
                          {readingAt(now - 2min), readingAt(now - 3min, 3)},
                          {readingAt(now - 3min, 1), readingAt(now - 2min), readingAt(now - 1min, 1),
                           readingAt(now - 1min, 2)}},
                      AppendCase{"ReadingExactly48HoursOldStaysOneSecondOlderLeaves",
                                 {readingAt(windowStart - 1s), readingAt(windowStart)},
                                 {},
                                 {readingAt(windowStart)}},
                      AppendCase{"ReadingDatedMoreThan48HoursAheadLeaves",
                                 {},
                                 {readingAt(now), readingAt(windowEnd), readingAt(windowEnd + 1s)},
                                 {readingAt(now), readingAt(windowEnd)}},
                      AppendCase{"TimeThatIsNoTimeLeavesAtOnce",
                                 {},
                                 {readingAt(QStringLiteral("yesterday")),
                                  readingAt(QStringLiteral("2025-03-01")), readingAt(now)},
                                 {readingAt(now)}},
                      AppendCase{"FractionalSecondsAreATime",
                                 {},
                                 {readingAt(QStringLiteral("2025-03-01T11:59:59.500Z"))},
                                 {readingAt(QStringLiteral("2025-03-01T11:59:59.500Z"))}},
                      AppendCase{"OldestLeavesWhenTheNewestMakes3001",
                                 appendRollingPastCap(),
                                 {readingAt(now)},
                                 appendRollingPastCapExpected()},
                      AppendCase{"NothingNewStillSavesAFile", {}, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReadingBufferFiles, LoadedReadingsArePrunedOnlyByTheNextAppendOrBatch) {
    // Loading keeps invalid and stale readings as they stand. The first nextBatch prunes the
    // unparsable time and the one a second past windowStart, then writes the pruned list back.
    store({readingAt(QStringLiteral("not a time")), readingAt(windowStart - 1s), readingAt(now)});
    MonitorReadingBuffer buffer(mainPath());
    EXPECT_EQ(buffer.count(), 3);
    // front() is still the unparsed text: loading neither sorts nor prunes.
    EXPECT_EQ(buffer.all().front().takenAt, QStringLiteral("not a time"));

    EXPECT_EQ(timesOf(buffer.nextBatch(10, now)), QStringList{timeText(now)});
    EXPECT_EQ(buffer.count(), 1);
    EXPECT_EQ(fileBytes(mainPath()), compact({readingAt(now)}));
}

TEST_F(ReadingBufferFiles, BatchHandsOutTheOldestReadingsWithinItsLimits) {
    const auto stored = readingsUpTo(now, 600, 1min);
    store(stored);
    const QByteArray spacedOut = *fileBytes(mainPath());
    MonitorReadingBuffer buffer(mainPath());

    struct Limit {
        qsizetype limit;
        qsizetype size;
    };
    // In these cases a limit of zero or below still yields one reading, 240 yields 240, and 1000
    // yields 500 of the 600 stored. Every batch starts at the oldest reading.
    for (const Limit example : {Limit{0, 1}, Limit{-3, 1}, Limit{1, 1}, Limit{240, 240}, Limit{1000, 500}}) {
        const auto batch = buffer.nextBatch(example.limit, now);
        ASSERT_EQ(static_cast<qsizetype>(batch.size()), example.size) << "limit " << example.limit;
        EXPECT_EQ(batch.front(), stored.front());
        EXPECT_EQ(batch.back(), stored[static_cast<std::size_t>(example.size - 1)]);
    }
    // nextBatch only hands readings out: the count stays 600 after five batches.
    EXPECT_EQ(buffer.count(), 600);
    EXPECT_EQ(fileBytes(mainPath()), spacedOut) << "a batch that prunes nothing leaves the file alone";

    // With no path the buffer still answers, with nothing.
    MonitorReadingBuffer empty(std::nullopt);
    EXPECT_TRUE(empty.nextBatch(5, now).empty());
}

struct RemovalCase {
    std::string name;
    std::vector<MonitorRejectedReading> rejected;
    QStringList remaining;
};

void PrintTo(const RemovalCase& example, std::ostream* out) {
    *out << example.name;
}

class ReadingBufferRemoval : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(ReadingBufferRemoval, RemovesWhatWasSentExceptReadingsRefusedAsTooFarInFuture) {
    QTemporaryDir support;
    const QString path = *MonitorReadingBuffer::defaultFileURL(support.path());
    MonitorReadingBuffer buffer(path);
    // Three readings a minute apart are sent. A fourth, at now, is added after the batch is taken,
    // so removeSent must keep readings that were not in the batch.
    buffer.append({readingAt(QStringLiteral("2025-03-01T11:57:00Z")),
                   readingAt(QStringLiteral("2025-03-01T11:58:00Z")),
                   readingAt(QStringLiteral("2025-03-01T11:59:00Z"))},
                  now);
    const auto sent = buffer.nextBatch(3, now);
    buffer.append({readingAt(now)}, now);

    MonitorReadingsResponse response;
    response.accepted = 3;
    response.rejected = GetParam().rejected;
    // Rejections are matched to the batch by index. Only the reason text exactly too_far_in_future
    // keeps a reading; indexes outside 0 to 2 are ignored, and the echoed takenAt plays no part.
    buffer.removeSent(sent, response);

    QStringList expected = GetParam().remaining;
    // The reading at now was never sent, so it stays in every case.
    expected.push_back(QStringLiteral("2025-03-01T12:00:00Z"));
    EXPECT_EQ(timesOf(buffer.all()), expected);
    EXPECT_EQ(timesOf(MonitorReadingBuffer(path).all()), expected);
}

// Builds a rejection from the reading's index in the batch, an optional echoed time and the reason
// text.
MonitorRejectedReading rejection(std::int64_t index, const char* reason,
                                 std::optional<QString> takenAt = {}) {
    return MonitorRejectedReading{index, std::move(takenAt), QString::fromLatin1(reason)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingBufferRemoval,
    ::testing::Values(RemovalCase{"AllAccepted", {}, {}},
                      RemovalCase{"TooFarInFutureAtIndexTwoStays",
                                  {rejection(2, "too_far_in_future")},
                                  {QStringLiteral("2025-03-01T11:59:00Z")}},
                      RemovalCase{"IndexOutsideTheBatchIsIgnored",
                                  {rejection(7, "too_far_in_future"), rejection(-1, "too_far_in_future")},
                                  {}},
                      RemovalCase{"ReasonMustMatchExactly", {rejection(1, "Too_Far_In_Future")}, {}},
                      RemovalCase{
                          "OtherReasonsRemove", {rejection(0, "invalid"), rejection(1, "duplicate")}, {}},
                      RemovalCase{"IndexNamesTheReadingNotTheEchoedTime",
                                  {rejection(0, "too_far_in_future", QStringLiteral("2025-03-01T11:59:00Z"))},
                                  {QStringLiteral("2025-03-01T11:57:00Z")}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReadingBufferFiles, ListOutlivesTheInstanceButIsReadOnlyOncePerRun) {
    {
        // The inner scope ends the first instance, so the second instance must load what the first
        // one saved.
        MonitorReadingBuffer first(mainPath());
        first.append({readingAt(now - 1min), readingAt(now)}, now);
    }
    MonitorReadingBuffer second(mainPath());
    EXPECT_EQ(timesOf(second.all()), (QStringList{timeText(now - 1min), timeText(now)}));

    // The file is overwritten behind the loaded instance: the instance keeps its own list, and its
    // next save replaces the outside change.
    store({readingAt(now - 5min)});
    EXPECT_EQ(second.count(), 2) << "a file changed by someone else is not read again";
    second.append({}, now);
    EXPECT_EQ(fileBytes(mainPath()), compact({readingAt(now - 1min), readingAt(now)}));
}

TEST_F(ReadingBufferFiles, RemoveAllDeletesTheFileAndNeverReadsItAgain) {
    MonitorReadingBuffer buffer(mainPath());
    buffer.append({readingAt(now)}, now);
    // After removeAll the instance treats the file as gone. A file written later is not loaded,
    // and the next append writes only the new reading.
    buffer.removeAll();
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(mainPath()));

    store({readingAt(now - 1min)});
    EXPECT_EQ(buffer.count(), 0);
    buffer.append({readingAt(now)}, now);
    EXPECT_EQ(fileBytes(mainPath()), compact({readingAt(now)}));

    // removeAll also deletes the file of an instance that never read it.
    MonitorReadingBuffer unread(mainPath());
    unread.removeAll();
    EXPECT_FALSE(QFileInfo::exists(mainPath()));
}

TEST_F(ReadingBufferFiles, UnreadableFileReadsAsEmptyAndIsOverwrittenByTheNextSave) {
    // Each file either fails to decode as a whole reading list or holds none, and one bad element
    // rejects the whole list. The buffer loads nothing and leaves the bytes until its first append
    // overwrites them.
    const std::vector<std::pair<const char*, QByteArray>> files{
        {"object", R"({"takenAt":"2025-03-01T12:00:00Z"})"},
        {"one bad element",
         R"([{"takenAt":"2025-03-01T11:00:00Z","routerReachable":true,"internetReachable":true,"onWifi":false},{"takenAt":1}])"},
        {"not JSON", "[{\"takenAt\":"},
        {"empty file", ""},
        {"empty list", "[]"},
    };
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(writeFile(mainPath(), bytes));
        MonitorReadingBuffer buffer(mainPath());
        EXPECT_EQ(buffer.count(), 0) << name;
        EXPECT_EQ(fileBytes(mainPath()), bytes) << name << ": reading leaves the file alone";
        buffer.append({readingAt(now)}, now);
        EXPECT_EQ(fileBytes(mainPath()), compact({readingAt(now)})) << name;
    }
    // A missing file reads as empty.
    QFile::remove(mainPath());
    EXPECT_EQ(MonitorReadingBuffer(mainPath()).count(), 0);
}

TEST_F(ReadingBufferFiles, LeftoversOfAnInterruptedSaveAreRemovedWhenTheFileIsFirstRead) {
    // A name made of the main file plus .new- and a suffix is removed on the first read, while
    // another sibling such as .bak is kept.
    const QString leftover = mainPath() + QStringLiteral(".new-a1B2c3");
    const QString stranger = mainPath() + QStringLiteral(".bak");
    ASSERT_TRUE(writeFile(leftover, "[{"));
    ASSERT_TRUE(writeFile(stranger, "[]"));
    MonitorReadingBuffer buffer(mainPath());
    EXPECT_EQ(buffer.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(stranger));
}

TEST(ReadingBufferSaving, FailedSaveKeepsTheListAndTheNextSaveWritesEverything) {
    QTemporaryDir root;
    // A regular file where the support directory should be: no folder can be made below it.
    const QString blocked = root.filePath(QStringLiteral("share"));
    ASSERT_TRUE(writeFile(blocked, "not a folder"));
    const QString path = *MonitorReadingBuffer::defaultFileURL(blocked);

    // The Quorvale folder cannot be made under a regular file, so the save fails, yet the reading
    // stays in memory.
    MonitorReadingBuffer buffer(path);
    buffer.append({readingAt(now - 1min)}, now);
    EXPECT_EQ(buffer.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(path));

    ASSERT_TRUE(QFile::remove(blocked));
    // With the blocking file gone, the save writes both readings, and the folder it creates grants
    // no read or write to others.
    buffer.append({readingAt(now)}, now);
    EXPECT_EQ(timesOf(MonitorReadingBuffer(path).all()), (QStringList{timeText(now - 1min), timeText(now)}));
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
}

TEST(ReadingBufferSaving, BufferWithoutFileWorksInMemory) {
    // std::nullopt means no file at all; the same operations work on the list alone.
    MonitorReadingBuffer buffer(std::nullopt);
    buffer.append({readingAt(now), readingAt(now - 1min)}, now);
    // The list is sorted, so the reading from a minute before now comes out first even though it
    // was appended second.
    EXPECT_EQ(timesOf(buffer.nextBatch(1, now)), QStringList{timeText(now - 1min)});
    buffer.removeAll();
    EXPECT_EQ(buffer.count(), 0);
}

TEST(ReadingBufferThreads, OperationsFromSeveralThreadsNeverLoseAReading) {
    QTemporaryDir support;
    const QString path = *MonitorReadingBuffer::defaultFileURL(support.path());
    MonitorReadingBuffer buffer(path);
    // Each worker appends 25 readings whose times are distinct across workers (worker*25+index
    // seconds before now), so all 100 must survive while nextBatch and count calls are mixed in.
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < threads; ++worker) {
        workers.emplace_back([&buffer, worker] {
            for (int index = 0; index < perThread; ++index) {
                buffer.append({readingAt(now - std::chrono::seconds(worker * perThread + index))}, now);
                (void)buffer.nextBatch(5, now);
                (void)buffer.count();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto all = buffer.all();
    EXPECT_EQ(all.size(), std::size_t{threads * perThread});
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& left, const auto& right) {
        return left.takenAt < right.takenAt;
    }));
    // After the concurrent saves, the file must hold exactly the in-memory list.
    EXPECT_EQ(MonitorReadingBuffer(path).all(), all);
}

} // namespace
} // namespace qv
