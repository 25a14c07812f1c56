// Runs the speed test's download and upload over https against the stand-in network-quality
// service on loopback, and curl against the same server in the same run, several rounds each.
// Reports the median throughput of both and the peak memory growth of this process during our
// download. Then measures accuracy: both run again through a link of 20 Mbit/s with 10 ms of delay
// each way (three network namespaces: client, router, server), and our figures are divided by the
// goodput curl measured through the same link.
#include "Core/Diagnostics/SpeedTestService.h"
#include "Tests/Support/DelayLine.h"
#include "Tests/Support/NetworkNamespace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <optional>
#include <vector>

namespace {

constexpr int rounds = 25;
constexpr int linkRounds = 3;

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
    // On Linux, writing "5" to clear_refs resets the process's peak resident size (VmHWM) to its
    // current resident size, so a later VmHWM read covers only the time after this call.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// Throughput is in Mbit/s as the service reports it. `ok` is set only by the finish callback, so
// it stays false when the 120 s timeout ends the loop first.
struct OurRound {
    double download = 0;
    double upload = 0;
    double growthMiB = 0;
    bool ok = false;
};

// Runs one full test and blocks in a local event loop until the finish callback or the timeout
// quits it. The progress callback marks the start of the download (phase downloading, no value
// yet) by resetting the peak and taking the resident size as a baseline. The download result then
// computes growth as peak minus baseline: 61440 kB minus 40960 kB is 20480 kB, or 20 MiB.
OurRound runOurs(const QUrl& configURL, const QString& certificateFile) {
    qv::SpeedTestSettings settings;
    settings.configURL = configURL;
    settings.extraCaCertificates = QSslCertificate::fromPath(certificateFile);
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
    // Bounds a round that never finishes: the loop quits anyway and `round.ok` stays false.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return round;
}

// curl's own figure for one transfer, in Mbit/s; `inside` runs it in a namespace.
std::optional<double> runCurl(const QStringList& arguments, const char* speedVariable,
                              const qv::test::NetworkNamespace* inside = nullptr) {
    // -s silences progress, --noproxy * ignores proxy settings, -o /dev/null discards the body,
    // and -w prints only the chosen write-out variable, which curl reports in bytes per second.
    QStringList all{QStringLiteral("-s"),
                    QStringLiteral("--noproxy"),
                    QStringLiteral("*"),
                    QStringLiteral("-o"),
                    QStringLiteral("/dev/null"),
                    QStringLiteral("-w"),
                    QString::fromLatin1(speedVariable)};
    all += arguments;
    QByteArray output;
    if (inside) {
        // Inside a namespace curl is started through the namespace with the same 120 s limit, and
        // its captured output is used in place of stdout.
        const auto ran = inside->run(QStringList{QStringLiteral("curl")} + all, std::chrono::seconds(120));
        if (!ran.ok()) {
            std::fprintf(stderr, "curl failed: %s\n", ran.output.constData());
            return std::nullopt;
        }
        output = ran.output;
    } else {
        QProcess curl;
        curl.start(QStringLiteral("curl"), all);
        // A timeout and a non-zero exit code count the same way: no figure.
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return std::nullopt;
        }
        output = curl.readAllStandardOutput();
    }
    bool ok = false;
    // Empty or non-numeric output fails the parse and gives no figure rather than 0.
    const double bytesPerSecond = output.trimmed().toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // Converts bytes per second to Mbit/s: 2,500,000 B/s × 8 / 1e6 = 20 Mbit/s.
    return bytesPerSecond * 8.0 / 1e6;
}

// Takes the values by copy, so sorting leaves the caller's vector alone. For {3,1,2} it gives 2.
// For {4,1,3,2} it sorts to 1,2,3,4 and averages the two middle values to 2.5. Empty input gives
// 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The inclusive range 0-26214399 asks for the first 26214400 bytes (25 MiB). Through the 20 Mbit/s
// link, that is about 210 Mbit, or roughly 10 s per download.
QStringList curlDownload(const QString& base, const QString& certificateFile) {
    return {QStringLiteral("--cacert"), certificateFile, QStringLiteral("-r"), QStringLiteral("0-26214399"),
            base + QStringLiteral("/large")};
}

// Sends the payload file as a multipart form field named "file" and POSTs it to the upload path.
QStringList curlUpload(const QString& base, const QString& certificateFile, const QString& payload) {
    return {QStringLiteral("--cacert"), certificateFile, QStringLiteral("-F"),
            QStringLiteral("file=@%1;filename=blob;type=application/octet-stream").arg(payload),
            base + QStringLiteral("/upload")};
}

// Starts the stand-in with TLS (in `inside`, listening on `address`) and returns its configuration
// address once it prints it; the certificate goes to `certificateFile`.
std::optional<QUrl> startStandIn(QProcess& local, qv::test::NetworkNamespace* inside, const QString& address,
                                 const QString& certificateFile) {
    const QStringList command{
        QStringLiteral(QV_BINARY_DIR "/Tools/NetworkQualityStandIn/NetworkQualityStandIn"),
        QStringLiteral("--tls"),
        QStringLiteral("--address"),
        address,
        QStringLiteral("--certificate-file"),
        certificateFile};
    // Outside a namespace the caller's QProcess runs the server, so it lives on after this returns
    // and the caller can stop it.
    QProcess* process = &local;
    if (inside) {
        process = inside->start(command);
    } else {
        local.start(command.first(), command.mid(1));
    }
    if (!process || !process->waitForStarted(5000) || !process->waitForReadyRead(10000)) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return std::nullopt;
    }
    return QUrl(QString::fromLatin1(process->readLine().trimmed()));
}

// Each field is our median divided by curl's median through the same link; 1.0 means equal.
struct Accuracy {
    double download = 0;
    double upload = 0;
};

// Three namespaces: client -- router -- server. The router forwards through a delay line (10 ms,
// once per direction) and shapes each direction to 20 Mbit/s with a token bucket.
std::expected<Accuracy, QString> measureAccuracy(const QString& payload, const QString& folder) {
    using qv::test::NetworkNamespace;
    // Without namespace support the accuracy step is skipped: main prints "n/a" and still exits 0.
    if (!NetworkNamespace::available()) {
        return std::unexpected(NetworkNamespace::unavailableReason());
    }
    auto client = NetworkNamespace::create(QStringLiteral("client"));
    auto router = NetworkNamespace::create(QStringLiteral("router"));
    auto server = NetworkNamespace::create(QStringLiteral("server"));
    if (!client || !router || !server) {
        return std::unexpected(QStringLiteral("cannot make namespaces"));
    }
    NetworkNamespace& c = **client;
    NetworkNamespace& r = **router;
    NetworkNamespace& s = **server;
    if (auto joined = NetworkNamespace::connect(c, QStringLiteral("c0"), QStringLiteral("10.88.0.2/24"), r,
                                                QStringLiteral("r0"), QStringLiteral("10.88.0.1/24"));
        !joined) {
        return std::unexpected(joined.error());
    }
    if (auto joined = NetworkNamespace::connect(r, QStringLiteral("r1"), QStringLiteral("10.88.1.1/24"), s,
                                                QStringLiteral("s0"), QStringLiteral("10.88.1.2/24"));
        !joined) {
        return std::unexpected(joined.error());
    }
    auto delay = qv::test::DelayLine::create(r, QStringLiteral("dl0"), std::chrono::milliseconds(10));
    if (!delay) {
        return std::unexpected(delay.error());
    }
    // The rules match on the incoming interface. Packets arriving from the client (r0) or the
    // server (r1) are looked up in table 100, whose default route sends them into dl0.
    const QList<QStringList> routerSetup{
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dl0"), QStringLiteral("up")},
        {QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("iif"), QStringLiteral("r0"),
         QStringLiteral("lookup"), QStringLiteral("100")},
        {QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("iif"), QStringLiteral("r1"),
         QStringLiteral("lookup"), QStringLiteral("100")},
        {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
         QStringLiteral("dl0"), QStringLiteral("table"), QStringLiteral("100")},
    };
    for (const QStringList& step : routerSetup) {
        if (const auto done = r.ip(step); !done.ok()) {
            return std::unexpected(QString::fromLocal8Bit(done.output));
        }
    }
    // ip_forward lets the router pass packets between interfaces. rp_filter is turned off because
    // packets re-enter from dl0, an interface that reverse-path checks could reject for these
    // source addresses.
    for (const auto& [key, value] :
         {std::pair{QStringLiteral("net/ipv4/ip_forward"), QStringLiteral("1")},
          std::pair{QStringLiteral("net/ipv4/conf/all/rp_filter"), QStringLiteral("0")},
          std::pair{QStringLiteral("net/ipv4/conf/dl0/rp_filter"), QStringLiteral("0")},
          std::pair{QStringLiteral("net/ipv4/conf/r0/rp_filter"), QStringLiteral("0")},
          std::pair{QStringLiteral("net/ipv4/conf/r1/rp_filter"), QStringLiteral("0")}}) {
        if (auto set = r.setSysctl(key, value); !set) {
            return std::unexpected(set.error());
        }
    }
    // A token bucket on the egress of r0 (toward the client) and r1 (toward the server) shapes
    // each direction separately. Packets that would queue longer than 50 ms are dropped.
    for (const QString& link : {QStringLiteral("r0"), QStringLiteral("r1")}) {
        const auto shaped =
            r.run({QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("add"),
                   QStringLiteral("dev"), link, QStringLiteral("root"), QStringLiteral("tbf"),
                   QStringLiteral("rate"), QStringLiteral("20mbit"), QStringLiteral("burst"),
                   QStringLiteral("16kb"), QStringLiteral("latency"), QStringLiteral("50ms")});
        if (!shaped.ok()) {
            return std::unexpected(QStringLiteral("no token-bucket queue: ") +
                                   QString::fromLocal8Bit(shaped.output));
        }
    }
    // Both ends route everything through the router, so client and server reach each other's
    // subnet only across the shaped, delayed path.
    if (auto routed = c.setDefaultRoute(QStringLiteral("10.88.0.1")); !routed) {
        return std::unexpected(routed.error());
    }
    if (auto routed = s.setDefaultRoute(QStringLiteral("10.88.1.1")); !routed) {
        return std::unexpected(routed.error());
    }

    const QString certificateFile = folder + QStringLiteral("/link-stand-in.pem");
    QProcess unused;
    const auto configURL = startStandIn(unused, &s, QStringLiteral("10.88.1.2"), certificateFile);
    if (!configURL) {
        return std::unexpected(QStringLiteral("the stand-in did not start in the server namespace"));
    }
    const QString base = configURL->toString().remove(QStringLiteral("/api/v1/gm/config"));
    std::vector<double> ourDownload, ourUpload, curlDown, curlUp;
    for (int round = 0; round < linkRounds; ++round) {
        OurRound ours;
        {
            // Our test runs in this process, so this block confines the namespace switch to our
            // run. curl is started through `c` itself.
            const auto inside = c.enter();
            if (!inside.ok()) {
                return std::unexpected(QStringLiteral("cannot enter the client namespace"));
            }
            ours = runOurs(*configURL, certificateFile);
        }
        const auto down = runCurl(curlDownload(base, certificateFile), "%{speed_download}", &c);
        const auto up = runCurl(curlUpload(base, certificateFile, payload), "%{speed_upload}", &c);
        // One failed transfer ends the whole accuracy measurement; no round is skipped.
        if (!ours.ok || !down || !up) {
            return std::unexpected(QStringLiteral("a transfer through the link failed"));
        }
        std::printf("link round %d: ours download %.2f Mbps, upload %.2f Mbps; curl download %.2f Mbps, "
                    "upload %.2f Mbps\n",
                    round + 1, ours.download, ours.upload, *down, *up);
        ourDownload.push_back(ours.download);
        ourUpload.push_back(ours.upload);
        curlDown.push_back(*down);
        curlUp.push_back(*up);
    }
    std::printf("delay line: %lld packets, %lld refused\n", (*delay)->packets(), (*delay)->refused());
    // A ratio of medians: for example, ours at 19.0 Mbit/s against curl at 19.4 Mbit/s gives 0.98.
    return Accuracy{median(ourDownload) / median(curlDown), median(ourUpload) / median(curlUp)};
}

} // namespace

int main(int argc, char** argv) {
    // The service, the timers and QProcess all need the event loop, and postToLoop aborts without
    // an application object.
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return 1;
    }
    const QString certificateFile = folder.path() + QStringLiteral("/stand-in.pem");
    QProcess standIn;
    const auto configURL = startStandIn(standIn, nullptr, QStringLiteral("127.0.0.1"), certificateFile);
    if (!configURL) {
        return 1;
    }
    const QString base = configURL->toString().remove(QStringLiteral("/api/v1/gm/config"));

    // Holds random bytes of the service's upload payload length, so curl uploads that many bytes.
    QTemporaryFile payload;
    if (!payload.open()) {
        return 1;
    }
    {
        QFile random(QStringLiteral("/dev/urandom"));
        random.open(QIODevice::ReadOnly);
        payload.write(random.read(qv::SpeedTestService::uploadPayloadLength));
        // Flushed so curl, a separate process, reads the complete file.
        payload.flush();
    }

    std::vector<double> ourDownload, ourUpload, curlDownloads, curlUploads, growth;
    // Ours and curl alternate within each round, so both see similar conditions. Any failure exits
    // with 1 and prints no summary.
    for (int round = 0; round < rounds; ++round) {
        const OurRound ours = runOurs(*configURL, certificateFile);
        if (!ours.ok) {
            return 1;
        }
        ourDownload.push_back(ours.download);
        ourUpload.push_back(ours.upload);
        growth.push_back(ours.growthMiB);
        const auto down = runCurl(curlDownload(base, certificateFile), "%{speed_download}");
        const auto up = runCurl(curlUpload(base, certificateFile, payload.fileName()), "%{speed_upload}");
        if (!down || !up) {
            return 1;
        }
        curlDownloads.push_back(*down);
        curlUploads.push_back(*up);
        std::printf(
            "round %d: ours download %.0f Mbps, upload %.0f Mbps, growth %.2f MiB; curl download %.0f Mbps, "
            "upload %.0f Mbps\n",
            round + 1, ours.download, ours.upload, ours.growthMiB, *down, *up);
    }
    standIn.kill();
    standIn.waitForFinished(5000);

    const double downloadRatio = median(ourDownload) / median(curlDownloads);
    const double uploadRatio = median(ourUpload) / median(curlUploads);
    // Memory growth is reported as the worst round, not the median.
    const double peakGrowth = *std::max_element(growth.begin(), growth.end());
    std::printf(
        "median: ours download %.0f Mbps, upload %.0f Mbps; curl download %.0f Mbps, upload %.0f Mbps\n",
        median(ourDownload), median(ourUpload), median(curlDownloads), median(curlUploads));

    // A failed accuracy step only prints its reason; the summary then says "n/a" for both.
    const auto accuracy = measureAccuracy(payload.fileName(), folder.path());
    QString accuracyText = QStringLiteral("download n/a, upload n/a");
    if (accuracy) {
        accuracyText = QStringLiteral("download %1, upload %2")
                           .arg(accuracy->download, 0, 'f', 2)
                           .arg(accuracy->upload, 0, 'f', 2);
    } else {
        std::fprintf(stderr, "no accuracy measurement through a shaped link: %s\n",
                     qPrintable(accuracy.error()));
    }
    std::fflush(stdout);
    // Ratios above 1 mean ours measured faster than curl on loopback.
    std::printf(
        "speed test vs curl: download %.2f, upload %.2f, memory growth %.1f MiB; accuracy at 20 Mbit/s: %s\n",
        downloadRatio, uploadRatio, peakGrowth, qPrintable(accuracyText));
    return 0;
}
