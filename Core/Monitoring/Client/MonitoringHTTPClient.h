#pragma once

#include "Core/Monitoring/Client/MonitorDeviceAPI.h"
#include "Core/Monitoring/Client/MonitorPairingDeviceAPI.h"
#include "Core/Monitoring/Client/MonitoringRequestSender.h"
#include "Core/Monitoring/Client/MonitoringSessionSettings.h"

namespace qv {

// The program's one client of the monitoring service: four device operations carrying the device
// token and two pairing operations without one. Each builds one JSON request, sends it, unwraps the
// answer envelope into its record and turns every failure into a MonitoringAPIError (or, for a body
// that cannot be written, the encoder's error). Nothing is retried except the one power fallback.
//
// Readings uploads and state events that the service refuses with 400 while carrying the power
// state are sent once more without it; when that succeeds, no later upload or event of this process
// carries power state.
//
// Lives on the main thread and is called there; calls may overlap. The client may be destroyed
// while calls are in flight: they keep its session alive until they end.
class MonitoringHTTPClient final : public MonitorDeviceAPI, public MonitorPairingDeviceAPI {
public:
    explicit MonitoringHTTPClient(MonitoringSessionSettings settings = {});

    QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
    sendReadings(std::vector<MonitorReading> readings, std::optional<MonitorPowerState> power,
                 QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> sendState(MonitorStateEvent event,
                                                                 std::optional<Date> at,
                                                                 std::optional<MonitorPowerState> power,
                                                                 QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeviceStatus>> status(QString token) override;
    QCoro::Task<MonitoringResult<MonitorDeleteResponse>> removeSelf(QString token) override;
    QCoro::Task<MonitoringResult<PairingStartResponse>> startPairing(PairingStartRequest request,
                                                                     QString timeZone) override;
    QCoro::Task<MonitoringResult<PairingPollResponse>> pollPairing(PairingPollRequest request) override;

    // Whether the service has refused the power state in this process (shared by every client;
    // once true it stays true).
    static bool serverRefusesPower();
    // Puts the process-wide flag back to false. For tests only: the program never resets it.
    static void resetServerRefusesPowerForTesting();

private:
    MonitoringRequestSender m_sender;
};

} // namespace qv
