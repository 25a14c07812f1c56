#pragma once

#include "Core/Diagnostics/Probe/SimplePingTestResult.h"
#include "Core/Diagnostics/SpeedTestService.h"
#include "Core/Monitoring/Engine/MonitorDefaults.h"
#include "Core/Monitoring/Engine/MonitorProbing.h"
#include "Core/Utilities/MonitorLAN.h"
#include "Core/Utilities/NetworkPathMonitor.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace qv {

// The outside hosts a reading measures against, and where the network type is read from.
struct MonitorProbeSettings {
    // A public DNS resolver (numeric IPv4): target of the internet pings and the connect check.
    QString internetTarget = QStringLiteral("1.1.1.1");
    // A captive-portal host whose name must resolve for the name-lookup check.
    QString nameLookupHost = QStringLiteral("captive.apple.com");
    NetworkPathMonitor pathMonitor = NetworkPathMonitor();
};

// Takes one reading of the home connection: network type and local network, then an internet ping
// series together with a router check, then a TCP connect time together with a name-lookup check,
// and now and then a speed test. Pings and connections are bound to the measured interface. Keeps
// no state between readings. Main thread.
class MonitorProbe : public MonitorProbing {
public:
    // What the router check found: whether the router answered (ping, or any TCP port) and the
    // gateway ping's result.
    struct RouterCheck {
        bool answered = false;
        SimplePingTestResult ping;
    };

    struct RouterHop {
        std::optional<double> delayMs;
        std::optional<double> lossPercent;
    };

    // Everything one reading measured, from which its fields follow.
    struct Measurements {
        QString networkType;
        std::optional<MonitorLAN> lan;
        SimplePingTestResult internetPing;
        RouterCheck router;
        std::optional<double> connectMs;
        bool nameLookupWorks = false;
        bool speedTestRan = false;
        std::optional<double> downloadMbps;
        std::optional<double> uploadMbps;
    };

    explicit MonitorProbe(std::shared_ptr<SpeedTestService> speedTestService,
                          MonitorProbeSettings settings = {});

    QCoro::Task<MonitorReading> takeReading(Date at, bool includeSpeed) override;

    const std::shared_ptr<SpeedTestService>& speedTestService() const { return m_speedTestService; }

    // The reading's fields from its measurements (the speeds only when the speed test ran).
    static MonitorReading reading(Date at, const Measurements& measured);
    // Whether a speed test follows the measurements: asked for, internet reachable, on Wi-Fi.
    static bool speedTestAllowed(bool includeSpeed, const Measurements& measured);
    // min(x, cap) to one decimal, halves away from zero; 0 for x not finite or not above 0.
    static double rounded(double value, double cap);
    // A speed as reported: absent when not above 0, 0 for infinity, else capped at 10000.
    static std::optional<double> speedValue(std::optional<double> mbps);
    static RouterHop routerHop(bool onWifi, bool hasGatewayAddress, const SimplePingTestResult& ping);

    // Milliseconds until a TCP connection to `host` (numeric IPv4) and `port` over lan's interface
    // is ready, or refused when `refusedCounts`; nothing without lan, on any other failure or
    // after `timeout`.
    static QCoro::Task<std::optional<double>> connectMs(QString host, quint16 port,
                                                        std::optional<MonitorLAN> lan,
                                                        std::chrono::milliseconds timeout,
                                                        bool refusedCounts);
    // Whether `host` resolves and a UDP path to it over lan's interface exists, within 3 s.
    static QCoro::Task<bool> nameLookupWorks(QString host, std::optional<MonitorLAN> lan);
    static QCoro::Task<RouterCheck> routerAnswers(std::optional<MonitorLAN> lan);

private:
    static QCoro::Task<std::pair<std::optional<double>, std::optional<double>>>
    runSpeed(std::shared_ptr<SpeedTestService> service);

    std::shared_ptr<SpeedTestService> m_speedTestService;
    MonitorProbeSettings m_settings;
};

} // namespace qv
