/*
 * Helpers shared by the buffer tests. They give a fixed now, readings built from a time or its
 * text with every flag set to true, and evenly spaced runs of readings. They also read and write
 * files directly, bypassing the buffer.
 */
#pragma once

#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorTime.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

// 2025-03-01T12:00:00Z, the "now" of most buffer cases.
constexpr Date bufferNow() {
    using namespace std::chrono;
    return Date(sys_days(year(2025) / March / 1) + 12h);
}

inline QString timeText(Date date) {
    // value() is taken unchecked, so only pass dates that MonitorTime::string can format.
    return MonitorTime::string(date).value();
}

// A reading taken at `takenAt`; `mark` goes into its delay so two readings of one time differ.
inline MonitorReading readingAt(const QString& takenAt, double mark = 1.0) {
    MonitorReading reading;
    reading.takenAt = takenAt;
    reading.routerReachable = true;
    reading.internetReachable = true;
    reading.delayMs = mark;
    reading.dnsOk = true;
    reading.onWifi = true;
    return reading;
}

inline MonitorReading readingAt(Date takenAt, double mark = 1.0) {
    return readingAt(timeText(takenAt), mark);
}

// `count` readings one `spacing` apart, the last at `last`.
inline std::vector<MonitorReading> readingsUpTo(Date last, int count, std::chrono::seconds spacing) {
    std::vector<MonitorReading> readings;
    // Counts down so the list is oldest first: with count 3 and spacing 30s the times are
    // last-60s, last-30s and last.
    for (int index = count - 1; index >= 0; --index) {
        readings.push_back(readingAt(last - index * spacing));
    }
    return readings;
}

inline QStringList timesOf(const std::vector<MonitorReading>& readings) {
    QStringList times;
    for (const MonitorReading& reading : readings) {
        times.push_back(reading.takenAt);
    }
    return times;
}

inline std::optional<QByteArray> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing or unopenable file gives nullopt, so tests can tell no file apart from an
        // empty one.
        return std::nullopt;
    }
    return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // False on a failed open or a short write.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace qv::test
