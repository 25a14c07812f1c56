#pragma once

#include "Core/Monitoring/Engine/MonitorEngineTypes.h"
#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Platform/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <expected>
#include <functional>

namespace qv {

// The device's identity as the application uses it: the stored device token and the two moments
// that change it. The stores may take long to answer (a keyring waiting for its password), so the
// main thread never waits for them: `token()` is the last answer, and `refresh()` asks again.
// Main thread only.
class MacMonitorIdentity {
public:
    virtual ~MacMonitorIdentity() = default;

    // At launch, before anything else reads the token: prepares the stored identity (drops a token
    // left over from an earlier install, clears a setup flag whose token vanished) and reads the
    // token, without holding up the main thread; `ready` runs on the main thread once `token()` has
    // the answer. Until then `token()` is absent.
    virtual void prepareForLaunch(std::function<void()> ready) = 0;

    // The stored device token as last read: present, absent (no token, or an empty one), or
    // unavailable when the store could not be read, with the reason. An unavailable store is not
    // "no token".
    virtual MonitorTokenLookup token() const = 0;

    // Reads the stores again; `token()` gives the answer once it has come. At most one read is under
    // way at a time.
    virtual void refresh() = 0;

    // After a completed pairing: keeps the token and the monitor's identity and name, and forgets the
    // remembered home router; says which store took the token. Fails, changing nothing, when the
    // token could not be saved. The texts are taken by value: the task holds them while it waits for
    // the stores, whatever became of the caller's.
    virtual QCoro::Task<std::expected<MonitorKeychain::Holder, SecretStoreFailure>>
    didRegister(QString monitorID, QString name, QString token) = 0;

    // After the device was removed: deletes the token and the device's stored identity. From now on
    // `token()` is absent.
    virtual void forget() = 0;

    // A token is stored now.
    bool hasToken() const {
        const auto lookup = token();
        return lookup.has_value() && lookup->has_value();
    }
    // The store could not be read: the computer counts as paired, but no token can be used.
    bool isUnreadable() const { return !token().has_value(); }
    // The device counts as paired: a token is stored, or the store cannot be read now.
    bool isPaired() const {
        const auto lookup = token();
        return !lookup.has_value() || lookup->has_value();
    }
};

} // namespace qv
