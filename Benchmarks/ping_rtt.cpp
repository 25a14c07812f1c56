// Round-trip times to 127.0.0.1 measured by our ping series and by the system's ping (iputils) in
// the same run, once with an idle event loop and once with the loop kept busy by 5 ms tasks posted
// back to back. The last line gives our median minus ping's median for both.

#include "Core/Diagnostics/Probe/SimplePingTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace qv;

namespace {

// 200 echoes 20 ms apart make each series last about four seconds.
constexpr int kEchoes = 200;
constexpr double kIntervalSeconds = 0.02;
const QString kTarget = QStringLiteral("127.0.0.1");

// Returns 0 for an empty list. `measure` rejects a series with no replies before it gets here, and
// `runSystemPing` never returns an empty list.
double median(QList<double> values) {
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Keeps the loop busy: one 5 ms task after another, each posted by the one before.
class BusyLoop {
public:
    void start() {
        m_running = true;
        post();
    }
    // Clears the flag only. A task already queued still runs, finds the flag false and returns
    // without posting another, which ends the chain.
    void stop() { m_running = false; }

private:
    // The queued connection makes each task run from the event loop rather than inside the one
    // before it. Other events are served between tasks, each waiting up to about 5 ms behind the
    // task that is spinning.
    void post() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                if (!m_running) {
                    return;
                }
                QElapsedTimer spin;
                spin.start();
                while (spin.nsecsElapsed() < 5'000'000) {
                }
                post();
            },
            Qt::QueuedConnection);
    }
    bool m_running = false;
};

// Runs a nested event loop until the completion callback quits it. The busy tasks, when started,
// keep running inside this nested loop. `outcome` stays empty if the series completes without a
// result.
std::optional<SimplePingTestResult> runSeries() {
    SimplePingTest series(kTarget);
    series.setPingCount(kEchoes);
    series.setInterval(kIntervalSeconds);
    series.setFinishDelay(0.5);
    std::optional<SimplePingTestResult> outcome;
    QEventLoop loop;
    series.setCompletion([&](std::optional<SimplePingTestResult> result) {
        outcome = std::move(result);
        loop.quit();
    });
    series.start();
    loop.exec();
    return outcome;
}

// The system ping's round-trip times, run while this loop keeps serving its own work.
std::optional<QList<double>> runSystemPing() {
    // Looks for `ping` on the search path; when it is not there the measurement counts as failed.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    QProcess ping;
    QEventLoop loop;
    // Quits on `finished` and also on `errorOccurred`, so a ping that cannot start does not leave
    // the loop waiting.
    QObject::connect(&ping, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&ping, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // `-n` gives numeric output, `-c` the echo count and `-i` the interval in seconds (0.02),
    // matching the series.
    ping.start(program, {QStringLiteral("-n"), QStringLiteral("-c"), QString::number(kEchoes),
                         QStringLiteral("-i"), QString::number(kIntervalSeconds), kTarget});
    loop.exec();
    // Collects the value of each "time=… ms" in the output. If ping refuses the options or prints
    // no times, its error output is shown instead.
    static const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
    QList<double> rtts;
    auto matches = time.globalMatch(QString::fromUtf8(ping.readAllStandardOutput()));
    while (matches.hasNext()) {
        rtts.append(matches.next().captured(1).toDouble());
    }
    if (rtts.isEmpty()) {
        std::fprintf(stderr, "ping gave no times: %s\n", ping.readAllStandardError().constData());
        return std::nullopt;
    }
    return rtts;
}

std::optional<double> measure(const char* mode, bool busy) {
    BusyLoop load;
    if (busy) {
        load.start();
    }
    // The two series run one after the other. Any busy tasks started above keep running during the
    // system ping as well, because `runSystemPing` waits in an event loop too.
    const auto ours = runSeries();
    const auto theirs = runSystemPing();
    load.stop();
    // An empty result from the series prints "failed"; a result with no replies prints "without
    // replies".
    if (!ours || ours->receivedCount == 0 || !theirs) {
        std::printf("%s: no measurement (series %s, ping %s)\n", mode, ours ? "without replies" : "failed",
                    theirs ? "ok" : "failed");
        return std::nullopt;
    }
    const double ourMedian = median(ours->rttsMs);
    const double pingMedian = median(*theirs);
    std::printf("%s: series median %.4f ms (min %.4f, avg %.4f, max %.4f, %lld of %lld), ping median %.4f ms "
                "(%lld replies)\n",
                mode, ourMedian, ours->minLatencyMs, ours->avgLatencyMs, ours->maxLatencyMs,
                static_cast<long long>(ours->receivedCount), static_cast<long long>(ours->sentCount),
                pingMedian, static_cast<long long>(theirs->size()));
    // A positive value means the median round trip of our series is longer than ping's.
    return ourMedian - pingMedian;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::printf("%d echoes to %s, %.0f ms apart, by our series and by ping\n", kEchoes,
                kTarget.toUtf8().constData(), kIntervalSeconds * 1000);
    // Idle runs first, then busy. If either measurement is missing, the program reports nothing
    // measured and exits with 1.
    const auto idle = measure("idle loop", false);
    const auto busy = measure("busy loop (5 ms tasks)", true);
    if (!idle || !busy) {
        std::printf("ping rtt overhead: not measured\n");
        return 1;
    }
    std::printf("ping rtt overhead: idle %.3f ms, busy %.3f ms\n", *idle, *busy);
    return 0;
}
