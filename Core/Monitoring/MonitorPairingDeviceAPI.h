#pragma once

#include "Core/Monitoring/MonitoringFailure.h"
#include "Core/Monitoring/PairingPollRequest.h"
#include "Core/Monitoring/PairingPollResponse.h"
#include "Core/Monitoring/PairingStartRequest.h"
#include "Core/Monitoring/PairingStartResponse.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace qv {

// The pairing operations of the monitoring service; they carry no device token. The controller
// holds the client through this interface; tests give it a fake. Same calling rules as
// MonitorDeviceAPI.
class MonitorPairingDeviceAPI {
public:
    virtual ~MonitorPairingDeviceAPI() = default;

    // POST monitor-pairing/start, with "X-Timezone" set to `timeZone` unless it is empty.
    virtual QCoro::Task<MonitoringResult<PairingStartResponse>> startPairing(PairingStartRequest request,
                                                                             QString timeZone) = 0;

    // POST monitor-pairing/poll.
    virtual QCoro::Task<MonitoringResult<PairingPollResponse>> pollPairing(PairingPollRequest request) = 0;
};

} // namespace qv
