#pragma once

#include "Core/Monitoring/Engine/MonitorEngineTypes.h"
#include "Platform/SecretStore.h"

#include <QString>

#include <expected>

namespace qv {

// The device's identity as the application uses it: the stored device token, read anew at every
// access, and the two moments that change it. Main thread only.
class MacMonitorIdentity {
public:
    virtual ~MacMonitorIdentity() = default;

    // The stored device token: present, absent (no token, or an empty one), or unavailable when the
    // store cannot be read now. An unavailable store is not "no token".
    virtual MonitorTokenLookup token() const = 0;

    // After a completed pairing: keeps the token and the monitor's identity and name, and forgets the
    // remembered home router. Fails, changing nothing, when the token could not be saved.
    virtual std::expected<void, SecretStoreFailure> didRegister(const QString& monitorID, const QString& name,
                                                                const QString& token) = 0;

    // After the device was removed: deletes the token and the device's stored identity.
    virtual void forget() = 0;

    // A token is stored now.
    bool hasToken() const {
        const auto lookup = token();
        return lookup.has_value() && lookup->has_value();
    }
    // The device counts as paired: a token is stored, or the store cannot be read now.
    bool isPaired() const {
        const auto lookup = token();
        return !lookup.has_value() || lookup->has_value();
    }
};

} // namespace qv
