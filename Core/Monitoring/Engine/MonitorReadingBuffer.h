#pragma once

#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorReadingsResponse.h"
#include "Core/Monitoring/Records/MonitorTime.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qv {

// The readings that were taken but not yet accepted by the monitoring service, mirrored in one JSON
// file (a compact array of readings, oldest first). The program keeps two: the main buffer and the
// held buffer for readings taken while it cannot tell whether the computer is at home.
//
// What it adds keeps the list free of two readings with the same time text, in ascending order of
// that text, without readings older than 48 hours or dated more than 48 hours ahead of `now`, and
// at most the newest 3000. A file that breaks these rules is loaded as it is and only pruned.
//
// The file is read once, by the first operation (except removeAll), and after that the list in
// memory is the truth for the rest of the run; the file is rewritten whole after every change. A
// save that fails is not reported: the list keeps the change and the next save writes it. Without
// a file the buffer lives in memory only.
//
// Every operation is synchronous and safe from any thread: operations on one buffer run one at a
// time, each seeing the result of the one before. No operation may be called from inside another.
class MonitorReadingBuffer {
public:
    // Readings older than this (or dated further ahead) leave at the next pruning.
    static constexpr std::chrono::seconds maximumAge{172'800};
    // The most readings kept; the oldest leave first.
    static constexpr qsizetype maximumCount = 3000;
    // The most readings handed out in one batch.
    static constexpr qsizetype maximumBatchSize = 500;

    // `fileURL` is the path of the file that mirrors the list; absent, the buffer never reads or
    // writes a file. Reads nothing yet.
    explicit MonitorReadingBuffer(std::optional<QString> fileURL);

    MonitorReadingBuffer(const MonitorReadingBuffer&) = delete;
    MonitorReadingBuffer& operator=(const MonitorReadingBuffer&) = delete;

    // "<support>/Quorvale/monitor-readings.json" under the user's application-support directory
    // (on Linux the XDG data folder); absent when there is no such directory (absent or empty).
    static std::optional<QString> defaultFileURL(const std::optional<QString>& applicationSupportDirectory);
    // "monitor-held-readings.json" beside the main file; absent when that is absent.
    static std::optional<QString> heldFileURL(const std::optional<QString>& applicationSupportDirectory);

    // The number of readings, as loaded or last changed; does not prune.
    qsizetype count() const;
    // A copy of the list in its order; does not prune.
    std::vector<MonitorReading> all() const;

    // Adds the readings whose time text is not present yet (the stored reading wins, and of two
    // equal times in `readings` the first), keeps the order, prunes against `now` and saves. An
    // empty list still prunes and saves.
    void append(const std::vector<MonitorReading>& readings, Date now);

    // Prunes against `now` (saving when that removed anything) and returns the oldest readings, at
    // most min(max(limit, 1), 500). They stay in the buffer.
    std::vector<MonitorReading> nextBatch(qsizetype limit, Date now);

    // Removes the readings of a sent batch, except those that `response` refused as lying too far in
    // the future (by their index in `sent`), and saves. A reading appended after the batch was taken
    // stays unless it has the time of a sent one.
    void removeSent(const std::vector<MonitorReading>& sent, const MonitorReadingsResponse& response);

    // Empties the list and deletes the file; the file is not read again in this run.
    void removeAll();

private:
    struct Entry {
        MonitorReading reading;
        // The time of `reading.takenAt`; absent when the text is no time.
        std::optional<Date> time;
        // The reading's compact JSON; absent when it cannot be written (a number that is not finite).
        std::optional<QByteArray> json;
    };

    static Entry makeEntry(MonitorReading reading);
    // Keeps the readings dated within maximumAge either side of `now` (the bounds included) in
    // their order, then the last maximumCount of them. Returns whether anything was removed.
    static bool prune(std::deque<Entry>& entries, Date now);

    void loadLocked() const;
    void saveLocked() const;
    // Whether the list holds the time text `takenAt`.
    bool containsLocked(const QString& takenAt) const;
    void checkOrderLocked() const;

    const std::optional<QString> m_fileURL;
    mutable std::mutex m_mutex;
    mutable std::deque<Entry> m_readings;
    mutable bool m_loaded = false;
    // The list is in strictly ascending order of time text, as everything the buffer adds keeps
    // it; lookups then need no set. Only a list loaded from a file can break it.
    mutable bool m_ordered = true;
};

} // namespace qv
