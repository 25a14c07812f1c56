// Appending one reading to a reading buffer that holds 3000, against writing the same file contents
// atomically with plain system calls (open, write, fsync, close, rename). Both sides flush to disk.
// The last line gives the median append over the median plain write.

#include "Core/Monitoring/Engine/MonitorReadingBuffer.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

qv::MonitorReading readingAt(qv::Date at) {
    qv::MonitorReading reading;
    reading.takenAt = qv::MonitorTime::string(at).value();
    reading.routerReachable = true;
    reading.internetReachable = true;
    reading.delayMs = 18.25;
    reading.lossPercent = 0.0;
    reading.jitterMs = 2.5;
    reading.dnsOk = true;
    reading.onWifi = true;
    reading.routerDelayMs = 3.75;
    reading.routerLossPercent = 0.0;
    return reading;
}

bool writeAtomicallyRaw(const QByteArray& path, const QByteArray& bytes) {
    const QByteArray newPath = path + ".new";
    const int fd = ::open(newPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const auto result =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (result < 0) {
            ::close(fd);
            return false;
        }
        written += result;
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced && ::rename(newPath.constData(), path.constData()) == 0;
}

// The file as the buffer last wrote it: the same bytes for the plain write.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The value below which `fraction` of the values lie.
double quantile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

} // namespace

int main() {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QString bufferPath = *qv::MonitorReadingBuffer::defaultFileURL(folder.path());
    const QByteArray rawPath = QFile::encodeName(folder.filePath(QStringLiteral("raw.json")));

    // 3000 readings 30 seconds apart: all within 48 hours, so each append drops the oldest by count.
    qv::Date next = qv::Date(std::chrono::sys_days(std::chrono::year(2025) / std::chrono::March / 1));
    std::vector<qv::MonitorReading> initial;
    for (int index = 0; index < 3000; ++index) {
        initial.push_back(readingAt(next));
        next += 30s;
    }
    qv::MonitorReadingBuffer buffer(bufferPath);
    buffer.append(initial, next - 30s);

    constexpr int rounds = 100;
    std::vector<double> appends;
    std::vector<double> raws;
    // The sides take turns going first: the first write of a round also pays for flushing what the
    // other side left in the file system's journal.
    for (int round = 0; round < rounds; ++round) {
        const bool rawFirst = round % 2 == 1;
        if (rawFirst) {
            const QByteArray bytes = contents(bufferPath);
            const auto rawStart = Clock::now();
            if (!writeAtomicallyRaw(rawPath, bytes)) {
                std::fprintf(stderr, "plain write failed\n");
                return 1;
            }
            raws.push_back(std::chrono::duration<double, std::micro>(Clock::now() - rawStart).count());
        }
        const auto appendStart = Clock::now();
        buffer.append({readingAt(next)}, next);
        appends.push_back(std::chrono::duration<double, std::micro>(Clock::now() - appendStart).count());
        next += 30s;
        if (!rawFirst) {
            const QByteArray bytes = contents(bufferPath);
            const auto rawStart = Clock::now();
            if (!writeAtomicallyRaw(rawPath, bytes)) {
                std::fprintf(stderr, "plain write failed\n");
                return 1;
            }
            raws.push_back(std::chrono::duration<double, std::micro>(Clock::now() - rawStart).count());
        }
    }
    std::printf("readings held: %lld, file size: %lld bytes\n", static_cast<long long>(buffer.count()),
                static_cast<long long>(contents(bufferPath).size()));
    const double appendMedian = median(appends);
    const double rawMedian = median(raws);
    std::printf("buffer append: median %.1f us (quartiles %.1f, %.1f) over %d rounds\n", appendMedian,
                quantile(appends, 0.25), quantile(appends, 0.75), rounds);
    std::printf("raw atomic write: median %.1f us (quartiles %.1f, %.1f) over %d rounds\n", rawMedian,
                quantile(raws, 0.25), quantile(raws, 0.75), rounds);
    std::printf("buffer append at 3000: %.2fx raw atomic write\n", appendMedian / rawMedian);
    return 0;
}
