#pragma once

#include "Core/Monitoring/Records/RouterIdentity.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace qv {

// The home network as the engine and the controller see it: the remembered home router and the
// router the computer uses now. Used on the main thread.
class MonitorHomeNetworkChecking {
public:
    virtual ~MonitorHomeNetworkChecking() = default;

    // The stored home router; absent when none is stored or it cannot be read.
    virtual std::optional<RouterIdentity> remembered() const = 0;
    // The router the computer uses now, read afresh on each call; absent when it cannot be read.
    // The checker must outlive the returned task.
    virtual QCoro::Task<std::optional<RouterIdentity>> current() = 0;
    // Stores `identity` as the home router, replacing any before.
    virtual void remember(const RouterIdentity& identity) = 0;
    // Removes the stored home router.
    virtual void forget() = 0;
};

} // namespace qv
