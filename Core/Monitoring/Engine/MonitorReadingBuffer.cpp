/*
 * Keeps the unsent readings as a deque of entries, each holding the reading with its parsed time
 * and its JSON, both worked out once when the entry is made; one mutex per buffer guards them.
 * Every public operation takes the lock, and loadLocked fills the list from the file on first use.
 * Changes then go through prune, checkOrderLocked and saveLocked in that order. m_ordered tells
 * append whether it may binary-search the list or must first collect every time text in a set.
 * saveLocked joins the stored JSON pieces into one array rather than encoding the readings again.
 */
#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

#include "Platform/PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unordered_set>

namespace qv {

namespace {

const QString supportFolderName = QStringLiteral("Quorvale");
const QString mainFileName = QStringLiteral("monitor-readings.json");
const QString heldFileName = QStringLiteral("monitor-held-readings.json");
const QString tooFarInFuture = QStringLiteral("too_far_in_future");
// Files larger than this are not read (3000 readings take well under a megabyte).
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

// Lets QString serve as an unordered_set key through Qt's qHash.
struct TimeTextHash {
    std::size_t operator()(const QString& text) const noexcept { return qHash(text); }
};

using TimeTextSet = std::unordered_set<QString, TimeTextHash>;

} // namespace

MonitorReadingBuffer::MonitorReadingBuffer(std::optional<QString> fileURL)
    : m_fileURL(std::move(fileURL)) {
}

std::optional<QString>
MonitorReadingBuffer::defaultFileURL(const std::optional<QString>& applicationSupportDirectory) {
    // An empty directory path counts as none, so no relative path is ever built from it.
    if (!applicationSupportDirectory || applicationSupportDirectory->isEmpty()) {
        return std::nullopt;
    }
    return QDir(*applicationSupportDirectory).filePath(supportFolderName + u'/' + mainFileName);
}

std::optional<QString>
MonitorReadingBuffer::heldFileURL(const std::optional<QString>& applicationSupportDirectory) {
    const auto main = defaultFileURL(applicationSupportDirectory);
    if (!main) {
        return std::nullopt;
    }
    // Built from the main file's folder, so both files always share one directory.
    return QFileInfo(*main).dir().filePath(heldFileName);
}

qsizetype MonitorReadingBuffer::count() const {
    std::lock_guard lock(m_mutex);
    loadLocked();
    return static_cast<qsizetype>(m_readings.size());
}

std::vector<MonitorReading> MonitorReadingBuffer::all() const {
    std::lock_guard lock(m_mutex);
    loadLocked();
    std::vector<MonitorReading> list;
    list.reserve(m_readings.size());
    for (const Entry& entry : m_readings) {
        list.push_back(entry.reading);
    }
    return list;
}

void MonitorReadingBuffer::append(const std::vector<MonitorReading>& readings, Date now) {
    std::lock_guard lock(m_mutex);
    loadLocked();
    // An ordered list is searched as it stands; otherwise every time text goes into a set.
    TimeTextSet present;
    if (!m_ordered) {
        present.reserve(m_readings.size() + readings.size());
        for (const Entry& entry : m_readings) {
            present.insert(entry.reading.takenAt);
        }
    }
    bool needsSorting = false;
    for (const MonitorReading& reading : readings) {
        const bool known =
            m_ordered ? containsLocked(reading.takenAt) : !present.insert(reading.takenAt).second;
        if (known) {
            continue;
        }
        // Compared before the push: one reading earlier than the current last one is enough to
        // sort the whole list once after the loop.
        if (!m_readings.empty() && reading.takenAt < m_readings.back().reading.takenAt) {
            needsSorting = true;
        }
        m_readings.push_back(makeEntry(reading));
        if (m_ordered && needsSorting) {
            // Later lookups in this call must not search the list while it is out of order.
            m_ordered = false;
            for (const Entry& entry : m_readings) {
                present.insert(entry.reading.takenAt);
            }
        }
    }
    if (needsSorting) {
        // Stable, so readings with equal time text, which only a loaded file can hold, keep their
        // relative order.
        std::stable_sort(m_readings.begin(), m_readings.end(), [](const Entry& left, const Entry& right) {
            return left.reading.takenAt < right.reading.takenAt;
        });
    }
    // Pruned after sorting, so cutting the list down to maximumCount drops the earliest times.
    // checkOrderLocked then refreshes the flag for a list that was loaded out of order.
    prune(m_readings, now);
    checkOrderLocked();
    saveLocked();
}

std::vector<MonitorReading> MonitorReadingBuffer::nextBatch(qsizetype limit, Date now) {
    std::lock_guard lock(m_mutex);
    loadLocked();
    if (prune(m_readings, now)) {
        checkOrderLocked();
        saveLocked();
    }
    // Example: limit 0 with 3 readings gives 1; limit 800 with 1000 readings gives 500; an empty
    // list gives 0.
    const qsizetype size = std::min(
        {std::max<qsizetype>(limit, 1), static_cast<qsizetype>(m_readings.size()), maximumBatchSize});
    std::vector<MonitorReading> batch;
    batch.reserve(static_cast<std::size_t>(size));
    for (qsizetype index = 0; index < size; ++index) {
        batch.push_back(m_readings[static_cast<std::size_t>(index)].reading);
    }
    return batch;
}

void MonitorReadingBuffer::removeSent(const std::vector<MonitorReading>& sent,
                                      const MonitorReadingsResponse& response) {
    // The service echoes a refused reading's time, but the index into the batch is what names it.
    TimeTextSet keep;
    // Only a refusal for lying too far in the future keeps a reading. An index outside the batch
    // is ignored, and a reading refused for any other reason is removed like an accepted one.
    for (const MonitorRejectedReading& rejected : response.rejected) {
        if (rejected.reason == tooFarInFuture && rejected.index >= 0 &&
            rejected.index < static_cast<std::int64_t>(sent.size())) {
            keep.insert(sent[static_cast<std::size_t>(rejected.index)].takenAt);
        }
    }
    // Both sets depend only on the arguments, so they are built before the lock is taken. Matching
    // is by time text, so a kept time keeps every stored reading with that text.
    TimeTextSet remove;
    for (const MonitorReading& reading : sent) {
        if (!keep.contains(reading.takenAt)) {
            remove.insert(reading.takenAt);
        }
    }
    std::lock_guard lock(m_mutex);
    loadLocked();
    std::erase_if(m_readings,
                  [&remove](const Entry& entry) { return remove.contains(entry.reading.takenAt); });
    saveLocked();
}

void MonitorReadingBuffer::removeAll() {
    std::lock_guard lock(m_mutex);
    m_readings.clear();
    // Marking the list loaded stops a later call from reading the file back; an empty list counts
    // as ordered.
    m_loaded = true;
    m_ordered = true;
    if (m_fileURL) {
        (void)PrivateFile::remove(*m_fileURL);
    }
}

MonitorReadingBuffer::Entry MonitorReadingBuffer::makeEntry(MonitorReading reading) {
    Entry entry;
    // Parsed before `reading` is moved into the entry.
    entry.time = MonitorTime::parse(reading.takenAt);
    // Encoding once here lets every save reuse the JSON. A reading that cannot be encoded leaves
    // json absent, and that blocks saving for as long as it stays in the list.
    if (auto json = encode(reading)) {
        entry.json = std::move(*json);
    }
    entry.reading = std::move(reading);
    return entry;
}

bool MonitorReadingBuffer::prune(std::deque<Entry>& entries, Date now) {
    // Example with maximumAge of 48 hours: a `now` at noon keeps times from noon two days before
    // to noon two days ahead, both ends included.
    const Date oldest = now - maximumAge;
    const Date newest = now + maximumAge;
    const auto before = entries.size();
    // A time that cannot be read counts as the distant past.
    std::erase_if(entries, [&](const Entry& entry) {
        return !entry.time || *entry.time < oldest || *entry.time > newest;
    });
    // Keeps the last maximumCount entries: with 3005 entries the first 5 go, and those are the
    // oldest when the list is sorted.
    if (entries.size() > static_cast<std::size_t>(maximumCount)) {
        entries.erase(entries.begin(), entries.end() - maximumCount);
    }
    return entries.size() != before;
}

void MonitorReadingBuffer::loadLocked() const {
    if (m_loaded) {
        return;
    }
    // Marked first, so a file that cannot be read is not tried again in this run.
    m_loaded = true;
    if (!m_fileURL) {
        return;
    }
    PrivateFile::removeLeftovers(*m_fileURL);
    auto bytes = PrivateFile::read(*m_fileURL, maximumFileSize);
    // If either the outer or the inner value is absent, nothing was read; the list stays empty and
    // the buffer works from memory.
    if (!bytes || !*bytes) {
        return;
    }
    // Any fault in the file makes the list empty; the next save overwrites the file.
    auto decoded = decode<std::vector<MonitorReading>>(**bytes);
    if (!decoded) {
        return;
    }
    for (MonitorReading& reading : *decoded) {
        m_readings.push_back(makeEntry(std::move(reading)));
    }
    // A file may hold its readings in any order and with repeated times, so the flag is cleared
    // and checkOrderLocked tests the loaded list.
    m_ordered = false;
    checkOrderLocked();
}

bool MonitorReadingBuffer::containsLocked(const QString& takenAt) const {
    // Binary search on time text. It is valid only while m_ordered holds, which is the only case
    // in which append calls it.
    const auto found = std::lower_bound(
        m_readings.begin(), m_readings.end(), takenAt,
        [](const Entry& entry, const QString& time) { return entry.reading.takenAt < time; });
    return found != m_readings.end() && found->reading.takenAt == takenAt;
}

void MonitorReadingBuffer::checkOrderLocked() const {
    if (m_ordered) {
        // Sorting, pruning and removal keep an ordered list ordered.
        return;
    }
    m_ordered =
        std::adjacent_find(m_readings.begin(), m_readings.end(), [](const Entry& left, const Entry& right) {
            // Finds the first pair that is equal or descending, so a repeated time also marks the
            // list unordered.
            return !(left.reading.takenAt < right.reading.takenAt);
        }) == m_readings.end();
}

void MonitorReadingBuffer::saveLocked() const {
    if (!m_fileURL) {
        return;
    }
    // Reserves two bytes for the brackets plus each entry's JSON and one separator. Example: two
    // entries of 10 bytes reserve 24, one more than the 23 bytes written.
    qsizetype size = 2;
    for (const Entry& entry : m_readings) {
        if (!entry.json) {
            // The list cannot be written as it stands; the file keeps its last content.
            return;
        }
        size += entry.json->size() + 1;
    }
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append('[');
    for (std::size_t index = 0; index < m_readings.size(); ++index) {
        if (index > 0) {
            bytes.append(',');
        }
        bytes.append(*m_readings[index].json);
    }
    bytes.append(']');
    // A failed directory creation or write leaves the file as it was, and the list keeps its
    // content for the next save.
    if (PrivateFile::ensureDirectory(QFileInfo(*m_fileURL).path())) {
        (void)PrivateFile::writeAtomically(*m_fileURL, bytes);
    }
}

} // namespace qv
