/*
 * Takes one monitoring reading over the current interface. takeReading learns the network type and
 * interface, then runs the internet ping beside the router check, then the TCP connect beside the
 * name lookup, and last an optional speed test. Raw results collect in a Measurements value, which
 * the static helpers turn into a MonitorReading. Limits are QTimers racing the awaited event, so
 * the coroutines need a running Qt event loop.
 */
#include "Core/Monitoring/Engine/MonitorProbe.h"

#include "Core/Async/ResumeOnce.h"
#include "Core/Diagnostics/Probe/MonitorPing.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qv {

namespace {

using namespace std::chrono_literals;

// These are the limits for the TCP connect to the internet target, for each router port attempt,
// and for the whole name lookup including reaching its address.
constexpr auto internetConnectLimit = 3000ms;
constexpr auto routerConnectLimit = 1500ms;
constexpr auto nameLookupLimit = 3000ms;

// Ties a socket to one interface, so a reading never measures over another link.
bool bindToInterface(int fd, const MonitorLAN& lan) {
    const int index = static_cast<int>(lan.index);
    // Binding by index is tried first; when the kernel rejects that option, the interface name is
    // used instead.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof(index)) == 0) {
        return true;
    }
    const QByteArray name = lan.name.toUtf8();
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.constData(),
                      static_cast<socklen_t>(name.size())) == 0;
}

// Owns a socket descriptor and closes it when its scope ends, so every early co_return below still
// closes the socket; a negative value means there is nothing to close.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The blocking half of the name-lookup check, run on a thread of its own: resolve, then open a UDP
// path over the interface to the first address. No datagram is sent.
bool resolveAndReach(const QByteArray& host, const MonitorLAN& lan) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.constData(), "443", &hints, &found) != 0 || !found) {
        return false;
    }
    bool reached = false;
    // Each address is tried in turn until one connects, and a socket that cannot be made or bound
    // skips its entry. A UDP connect only fixes a route, so success means the interface has a path
    // to that address.
    for (const addrinfo* entry = found; entry && !reached; entry = entry->ai_next) {
        const FileDescriptor fd(socket(entry->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        if (fd.get() < 0 || !bindToInterface(fd.get(), lan)) {
            continue;
        }
        reached = ::connect(fd.get(), entry->ai_addr, entry->ai_addrlen) == 0;
    }
    freeaddrinfo(found);
    return reached;
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

MonitorProbe::MonitorProbe(std::shared_ptr<SpeedTestService> speedTestService, MonitorProbeSettings settings)
    : m_speedTestService(std::move(speedTestService))
    , m_settings(std::move(settings)) {
}

// Gives zero for NaN, infinities, zero and negatives; otherwise it caps and keeps one decimal. For
// example, rounded(12.345, 60000) gives 12.3 and rounded(123.4, 100) gives 100.
double MonitorProbe::rounded(double value, double cap) {
    if (!std::isfinite(value) || !(value > 0)) {
        return 0;
    }
    return std::round(std::min(value, cap) * 10) / 10;
}

// Absent for no value, zero, negatives and NaN, since !(NaN > 0) holds. Positive infinity becomes
// 0.0, and the rest are capped at 10000 with one decimal, e.g. 87.66 gives 87.7.
std::optional<double> MonitorProbe::speedValue(std::optional<double> mbps) {
    if (!mbps || !(*mbps > 0)) {
        return std::nullopt;
    }
    if (std::isinf(*mbps)) {
        return 0.0;
    }
    return std::round(std::min(*mbps, 10000.0) * 10) / 10;
}

MonitorProbe::RouterHop MonitorProbe::routerHop(bool onWifi, bool hasGatewayAddress,
                                                const SimplePingTestResult& ping) {
    if (!onWifi || !hasGatewayAddress || ping.sentCount < 1 || ping.receivedCount < 1) {
        return {};
    }
    std::vector<double> times;
    for (const double rtt : ping.rttsMs) {
        if (std::isfinite(rtt) && rtt >= 0) {
            times.push_back(rtt);
        }
    }
    // Non-finite and negative times are dropped before the median. Times 10, 1, 3, 2 sort to 1, 2,
    // 3, 10, giving (2 + 3) / 2 = 2.5.
    std::sort(times.begin(), times.end());
    RouterHop hop;
    if (!times.empty()) {
        const std::size_t middle = times.size() / 2;
        const double median = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
        hop.delayMs = rounded(median, 60000);
    }
    const double sent = static_cast<double>(ping.sentCount);
    // Received is capped at sent so loss never goes below zero; 3 sent and 2 received give 33.3.
    const double received = static_cast<double>(std::min(ping.sentCount, ping.receivedCount));
    hop.lossPercent = rounded((sent - received) / sent * 100, 100);
    return hop;
}

bool MonitorProbe::speedTestAllowed(bool includeSpeed, const Measurements& measured) {
    // A speed test needs an interface, an internet answer by ping or TCP connect, the caller's
    // request and the Wi-Fi network type.
    const bool internetReachable =
        measured.lan && (measured.internetPing.receivedCount > 0 || measured.connectMs.has_value());
    return includeSpeed && internetReachable && measured.networkType == u"wifi";
}

MonitorReading MonitorProbe::reading(Date at, const Measurements& measured) {
    MonitorReading reading;
    // A clock outside the years 0001 to 9999 gives no time; the buffer drops such a reading.
    reading.takenAt = MonitorTime::string(std::chrono::floor<std::chrono::minutes>(at)).value_or(QString());
    const bool replies = measured.internetPing.receivedCount > 0;
    const bool hasGateway = measured.lan && measured.lan->gateway;
    reading.internetReachable = measured.lan && (replies || measured.connectMs);
    // When the internet answered, the router counts as reachable even if its own check failed.
    reading.routerReachable =
        hasGateway ? measured.router.answered || reading.internetReachable : reading.internetReachable;
    // Ping figures are used when any reply arrived. Otherwise the TCP connect time stands in as
    // the delay, and loss and jitter are not set here.
    if (replies) {
        reading.delayMs = rounded(measured.internetPing.avgLatencyMs, 60000);
        reading.lossPercent = rounded(measured.internetPing.lossPercent, 100);
        reading.jitterMs = rounded(measured.internetPing.jitterMs, 60000);
    } else if (measured.connectMs) {
        reading.delayMs = rounded(*measured.connectMs, 60000);
    }
    reading.dnsOk = measured.lan && measured.nameLookupWorks;
    if (measured.speedTestRan) {
        reading.downloadMbps = speedValue(measured.downloadMbps);
        reading.uploadMbps = speedValue(measured.uploadMbps);
    }
    reading.onWifi = measured.networkType == u"wifi";
    const RouterHop hop = routerHop(reading.onWifi, hasGateway, measured.router.ping);
    reading.routerDelayMs = hop.delayMs;
    reading.routerLossPercent = hop.lossPercent;
    return reading;
}

QCoro::Task<MonitorReading> MonitorProbe::takeReading(Date at, bool includeSpeed) {
    // Copies: the probe itself is not touched once the reading waits.
    const MonitorProbeSettings settings = m_settings;
    const std::shared_ptr<SpeedTestService> speedTestService = m_speedTestService;

    Measurements measured;
    // The type is awaited first because MonitorLAN::current takes it.
    auto typeTask = settings.pathMonitor.currentNetworkTypeValue();
    measured.networkType = co_await std::move(typeTask);
    auto lanTask = MonitorLAN::current(measured.networkType, settings.pathMonitor);
    measured.lan = co_await std::move(lanTask);

    // Both measurements of a phase start before either is awaited, so they run side by side.
    if (measured.lan) {
        auto pingTask = MonitorPing::run(settings.internetTarget, 20, 0.25, measured.lan->index);
        auto routerTask = routerAnswers(measured.lan);
        measured.internetPing = co_await std::move(pingTask);
        measured.router = co_await std::move(routerTask);

        auto connectTask = connectMs(settings.internetTarget, 443, measured.lan, internetConnectLimit, false);
        auto lookupTask = nameLookupWorks(settings.nameLookupHost, measured.lan);
        measured.connectMs = co_await std::move(connectTask);
        measured.nameLookupWorks = co_await std::move(lookupTask);
    } else {
        measured.internetPing = MonitorPing::empty();
        measured.router.ping = MonitorPing::empty();
    }

    // The speed test runs alone after the other checks, so it does not share the link with them.
    if (speedTestAllowed(includeSpeed, measured) && speedTestService) {
        auto speedTask = runSpeed(speedTestService);
        const auto speeds = co_await std::move(speedTask);
        measured.speedTestRan = true;
        measured.downloadMbps = speeds.first;
        measured.uploadMbps = speeds.second;
    }
    co_return reading(at, measured);
}

QCoro::Task<MonitorProbe::RouterCheck> MonitorProbe::routerAnswers(std::optional<MonitorLAN> lan) {
    if (!lan || !lan->gateway) {
        co_return RouterCheck{false, MonitorPing::empty()};
    }
    const QString gateway = *lan->gateway;
    auto pingTask = MonitorPing::run(gateway, 3, 0.4, lan->index);
    const SimplePingTestResult ping = co_await std::move(pingTask);
    // A ping reply settles it, and only otherwise are the TCP ports tried.
    if (ping.receivedCount > 0) {
        co_return RouterCheck{true, ping};
    }
    // All ports at once; the check ends only when every attempt has ended (each by its own limit).
    auto first = connectMs(gateway, MonitorDefaults::routerPorts[0], lan, routerConnectLimit, true);
    auto second = connectMs(gateway, MonitorDefaults::routerPorts[1], lan, routerConnectLimit, true);
    auto third = connectMs(gateway, MonitorDefaults::routerPorts[2], lan, routerConnectLimit, true);
    const std::optional<double> a = co_await std::move(first);
    const std::optional<double> b = co_await std::move(second);
    const std::optional<double> c = co_await std::move(third);
    // The failed ping is still returned so routerHop sees its counts. The router answered if any
    // port connected or refused.
    co_return RouterCheck{a || b || c, ping};
}

QCoro::Task<std::optional<double>> MonitorProbe::connectMs(QString host, quint16 port,
                                                           std::optional<MonitorLAN> lan,
                                                           std::chrono::milliseconds timeout,
                                                           bool refusedCounts) {
    // Only an IPv4 address literal is accepted; a host name, IPv6 text or port 0 gives no time.
    if (!lan || port == 0) {
        co_return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1) {
        co_return std::nullopt;
    }
    const FileDescriptor fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (fd.get() < 0 || !bindToInterface(fd.get(), *lan)) {
        co_return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    // The elapsed time is the answer on success, and also on ECONNREFUSED when refusedCounts is
    // set, because a refusal came from the host; any other error gives none.
    const auto answer = [&](int error) -> std::optional<double> {
        if (error == 0 || (error == ECONNREFUSED && refusedCounts)) {
            return elapsedMs(start);
        }
        return std::nullopt;
    };
    // A non-blocking connect may finish at once. EINPROGRESS means the outcome comes later, when
    // the socket turns writable.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        co_return answer(0);
    }
    if (errno != EINPROGRESS) {
        co_return answer(errno);
    }

    // Whichever of the notifier and the timer resumes first gives the result. Both are destroyed
    // before fd when the coroutine returns, so neither outlives the socket.
    ResumeOnce<std::optional<double>> once;
    QSocketNotifier writable(fd.get(), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &writable,
                     [&writable, &answer, once, socket = fd.get()] {
                         // The notifier is disabled at once because it keeps firing while the
                         // socket stays writable.
                         writable.setEnabled(false);
                         int error = 0;
                         socklen_t length = sizeof(error);
                         // SO_ERROR holds the outcome of the pending connect, with zero on
                         // success.
                         if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                             error = errno;
                         }
                         once.resume(answer(error));
                     });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &limit, [once] { once.resume(std::nullopt); });
    limit.start(timeout);
    const std::optional<double> result = co_await once;
    co_return result;
}

QCoro::Task<bool> MonitorProbe::nameLookupWorks(QString host, std::optional<MonitorLAN> lan) {
    if (!lan) {
        co_return false;
    }
    ResumeOnce<bool> once;
    // The lookup cannot be interrupted; a late answer after the limit is dropped.
    std::thread([once, host = host.toUtf8(), lan = *lan] {
        once.resume(resolveAndReach(host, lan));
    }).detach();
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &limit, [once] { once.resume(false); });
    limit.start(nameLookupLimit);
    const bool works = co_await once;
    co_return works;
}

QCoro::Task<std::pair<std::optional<double>, std::optional<double>>>
MonitorProbe::runSpeed(std::shared_ptr<SpeedTestService> service) {
    using Speeds = std::pair<std::optional<double>, std::optional<double>>;
    ResumeOnce<Speeds> once;
    // Progress callbacks are ignored and any error is dropped. Only the two speeds from the
    // completion callback are kept, and either may be absent.
    service->runSpeedTest(
        [](SpeedTestPhase, std::optional<double>) {}, [](SpeedTestPhase, double) {},
        [once](std::optional<double> download, std::optional<double> upload, std::optional<SpeedTestError>) {
            once.resume(Speeds{download, upload});
        });
    const Speeds speeds = co_await once;
    co_return speeds;
}

} // namespace qv
