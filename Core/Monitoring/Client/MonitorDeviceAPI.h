#pragma once

#include "Core/Monitoring/Client/MonitoringFailure.h"
#include "Core/Monitoring/Records/MonitorDeleteResponse.h"
#include "Core/Monitoring/Records/MonitorDeviceStatus.h"
#include "Core/Monitoring/Records/MonitorPowerState.h"
#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorReadingsResponse.h"
#include "Core/Monitoring/Records/MonitorStateEvent.h"
#include "Core/Monitoring/Records/MonitorTime.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

// The device operations of the monitoring service, each carrying the device token. The engine and
// the controller hold the client through this interface; tests give them a fake. Calls are made on
// the thread the implementation lives on (the main thread), may overlap, and always end: with the
// answer record or a failure, within the client's time limits.
class MonitorDeviceAPI {
public:
    virtual ~MonitorDeviceAPI() = default;

    // POST monitor-device/readings with the batch and the power state (left out when absent).
    virtual QCoro::Task<MonitoringResult<MonitorReadingsResponse>>
    sendReadings(std::vector<MonitorReading> readings, std::optional<MonitorPowerState> power,
                 QString token) = 0;

    // POST monitor-device/state with the event, its time (left out when absent) and the power state.
    virtual QCoro::Task<MonitoringResult<MonitorDeviceStatus>>
    sendState(MonitorStateEvent event, std::optional<Date> at, std::optional<MonitorPowerState> power,
              QString token) = 0;

    // GET monitor-device/status.
    virtual QCoro::Task<MonitoringResult<MonitorDeviceStatus>> status(QString token) = 0;

    // POST monitor-device/remove.
    virtual QCoro::Task<MonitoringResult<MonitorDeleteResponse>> removeSelf(QString token) = 0;
};

} // namespace qv
