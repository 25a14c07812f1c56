#pragma once

#include "Core/Monitoring/Identity/MonitorKeychain.h"

#include <QString>

#include <expected>
#include <optional>

namespace qv {

// Where the device token lives: the keychain item of service "quorvale.monitor" and account
// "monitorToken", holding the token's UTF-8 bytes. The token is never logged or shown.
class MonitorTokenStore {
public:
    static QString service() { return QStringLiteral("quorvale.monitor"); }
    static QString account() { return QStringLiteral("monitorToken"); }

    // The keychain must outlive the store.
    explicit MonitorTokenStore(MonitorKeychain& keychain);

    // The stored token (the newest copy, see MonitorKeychain::load). Absent when no store holds a
    // usable one (no item, an empty item, bytes that are not UTF-8); such an item is left in place.
    // A failure when no token was found but a store that may hold it could not be read: the caller
    // must not take that for "no token". May block up to the stores' time limits.
    std::expected<std::optional<QString>, SecretStoreFailure> load() const;

private:
    MonitorKeychain& m_keychain;
};

} // namespace qv
