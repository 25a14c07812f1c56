// Runs the speed test's download and upload against the stand-in network-quality service on
// loopback, and curl against the same server in the same run, several rounds each. Reports the
// median throughput of both and the peak memory growth of this process during our download.
#include "Core/Diagnostics/SpeedTestService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int rounds = 25;

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long statusKilobytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray wanted = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(wanted)) {
            return line.mid(wanted.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// Starts counting the peak resident size anew from now.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

struct OurRound {
    double download = 0;
    double upload = 0;
    double growthMiB = 0;
    bool ok = false;
};

OurRound runOurs(const QUrl& configURL) {
    qv::SpeedTestSettings settings;
    settings.configURL = configURL;
    settings.transferScheme = QStringLiteral("http");
    qv::SpeedTestService service(false, settings);
    OurRound round;
    long baseline = 0;
    QEventLoop loop;
    service.runSpeedTest(
        [&](qv::SpeedTestPhase phase, std::optional<double> value) {
            if (phase == qv::SpeedTestPhase::downloading && !value) {
                resetPeakMemory();
                baseline = statusKilobytes("VmRSS");
            }
        },
        [&](qv::SpeedTestPhase phase, double value) {
            if (phase == qv::SpeedTestPhase::downloading) {
                round.download = value;
                round.growthMiB = static_cast<double>(statusKilobytes("VmHWM") - baseline) / 1024.0;
            } else {
                round.upload = value;
            }
        },
        [&](std::optional<double>, std::optional<double>, std::optional<qv::SpeedTestError> error) {
            round.ok = !error;
            if (error) {
                std::fprintf(stderr, "our speed test failed: %s\n", qPrintable(error->description()));
            }
            loop.quit();
        });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return round;
}

std::optional<double> runCurl(const QStringList& arguments, const char* speedVariable) {
    QProcess curl;
    QStringList all{QStringLiteral("-s"),
                    QStringLiteral("--noproxy"),
                    QStringLiteral("*"),
                    QStringLiteral("-o"),
                    QStringLiteral("/dev/null"),
                    QStringLiteral("-w"),
                    QString::fromLatin1(speedVariable)};
    all += arguments;
    curl.start(QStringLiteral("curl"), all);
    if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return std::nullopt;
    }
    bool ok = false;
    const double bytesPerSecond = curl.readAllStandardOutput().trimmed().toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return bytesPerSecond * 8.0 / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QProcess standIn;
    standIn.start(QStringLiteral(QV_BINARY_DIR "/Tools/NetworkQualityStandIn/NetworkQualityStandIn"), {});
    if (!standIn.waitForStarted(5000) || !standIn.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }
    const QUrl configURL(QString::fromLatin1(standIn.readLine().trimmed()));
    const QString base = configURL.toString().remove(QStringLiteral("/api/v1/gm/config"));

    QTemporaryFile payload;
    if (!payload.open()) {
        return 1;
    }
    {
        QFile random(QStringLiteral("/dev/urandom"));
        random.open(QIODevice::ReadOnly);
        payload.write(random.read(qv::SpeedTestService::uploadPayloadLength));
        payload.flush();
    }

    std::vector<double> ourDownload, ourUpload, curlDownload, curlUpload, growth;
    for (int round = 0; round < rounds; ++round) {
        const OurRound ours = runOurs(configURL);
        if (!ours.ok) {
            return 1;
        }
        ourDownload.push_back(ours.download);
        ourUpload.push_back(ours.upload);
        growth.push_back(ours.growthMiB);
        const auto down =
            runCurl({QStringLiteral("-r"), QStringLiteral("0-26214399"), base + QStringLiteral("/large")},
                    "%{speed_download}");
        const auto up = runCurl(
            {QStringLiteral("-F"),
             QStringLiteral("file=@%1;filename=blob;type=application/octet-stream").arg(payload.fileName()),
             base + QStringLiteral("/upload")},
            "%{speed_upload}");
        if (!down || !up) {
            return 1;
        }
        curlDownload.push_back(*down);
        curlUpload.push_back(*up);
        std::printf(
            "round %d: ours download %.0f Mbps, upload %.0f Mbps, growth %.2f MiB; curl download %.0f Mbps, "
            "upload %.0f Mbps\n",
            round + 1, ours.download, ours.upload, ours.growthMiB, *down, *up);
    }
    standIn.kill();
    standIn.waitForFinished(5000);

    const double downloadRatio = median(ourDownload) / median(curlDownload);
    const double uploadRatio = median(ourUpload) / median(curlUpload);
    const double peakGrowth = *std::max_element(growth.begin(), growth.end());
    std::printf(
        "median: ours download %.0f Mbps, upload %.0f Mbps; curl download %.0f Mbps, upload %.0f Mbps\n",
        median(ourDownload), median(ourUpload), median(curlDownload), median(curlUpload));
    std::printf("speed test vs curl: download %.2f, upload %.2f, memory growth %.1f MiB\n", downloadRatio,
                uploadRatio, peakGrowth);
    return 0;
}
