#pragma once

#include "Core/Monitoring/Client/MonitoringHTTPClient.h"
#include "Tests/Support/QtPrinters.h"
#include "Tests/Support/RunCoroutine.h"
#include "Tools/MonitoringStandIn/MonitoringStandIn.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

namespace qv {

inline void PrintTo(const MonitoringAPIError& error, std::ostream* out) {
    *out << error.description().toStdString();
}

namespace test {

// The client error of a finished call; nothing for a success, an encoding error or no end.
template <typename T>
std::optional<MonitoringAPIError> errorOf(const std::optional<MonitoringResult<T>>& result) {
    if (!result || *result) {
        return std::nullopt;
    }
    const MonitoringAPIError* error = apiError(result->error());
    return error ? std::optional(*error) : std::nullopt;
}

// A client talking to a fresh stand-in over loopback, with one paired device. Tests pass the
// device's token to the client but never print it: comparisons that involve it use EXPECT_TRUE.
class ApiClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MonitoringHTTPClient::resetServerRefusesPowerForTesting();
        auto started = m_standIn.start();
        ASSERT_TRUE(started) << started.error().toStdString();
        m_device = service().addDevice(QStringLiteral("Home"), QStringLiteral("Kitchen"));
        m_client = std::make_unique<MonitoringHTTPClient>(settings());
    }
    void TearDown() override { MonitoringHTTPClient::resetServerRefusesPowerForTesting(); }

    standin::StandInService& service() { return m_standIn.service(); }

    MonitoringSessionSettings settings() const {
        MonitoringSessionSettings settings;
        settings.baseURL = [url = m_standIn.baseUrl()] { return std::optional<QUrl>(url); };
        settings.appHeader = [] { return std::optional<QString>(QStringLiteral("mac/2.4.1 (317)")); };
        settings.idleLimit = std::chrono::seconds(5);
        settings.totalLimit = std::chrono::seconds(5);
        return settings;
    }

    // Runs one call to its end; nothing (and a test failure) when it did not end in time.
    template <typename T>
    std::optional<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return runCoroutine(std::move(task), limit);
    }

    const QString& token() const { return m_device.token; }

    standin::MonitoringStandIn m_standIn;
    standin::StandInDevice m_device;
    std::unique_ptr<MonitoringHTTPClient> m_client;
};

inline MonitorReading readingAt(const QString& takenAt) {
    MonitorReading reading;
    reading.takenAt = takenAt;
    reading.routerReachable = true;
    reading.internetReachable = true;
    reading.delayMs = 18.5;
    reading.onWifi = true;
    return reading;
}

inline MonitorPowerState batteryPower() {
    MonitorPowerState power;
    power.source = MonitorPowerState::Source::battery;
    power.batteryPercent = 80;
    return power;
}

} // namespace test
} // namespace qv
