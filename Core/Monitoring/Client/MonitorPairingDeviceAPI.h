#pragma once

#include "Core/Monitoring/Client/MonitoringFailure.h"
#include "Core/Monitoring/Records/PairingPollRequest.h"
#include "Core/Monitoring/Records/PairingPollResponse.h"
#include "Core/Monitoring/Records/PairingStartRequest.h"
#include "Core/Monitoring/Records/PairingStartResponse.h"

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
