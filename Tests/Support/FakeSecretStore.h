#pragma once

#include "Core/Monitoring/Identity/MonitorKeychain.h"
#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace qv::test {

// A secret store in memory, with switches for the ways a real one fails.
class FakeSecretStore : public SecretStore {
public:
    // Every call fails as "unavailable" (a locked store, no answer in time), for this reason.
    bool unavailable = false;
    SecretStoreFailure::Cause unavailableCause = SecretStoreFailure::Cause::locked;
    // Every call fails as "absent" (no such service on this desktop).
    bool absent = false;
    // Adding fails as "refused"; reads and deletes still work.
    bool refuseAdd = false;

    std::expected<std::optional<QByteArray>, SecretStoreFailure> read(const QString& service,
                                                                      const QString& account) override;
    std::expected<void, SecretStoreFailure> add(const QString& service, const QString& account,
                                                const QByteArray& secret) override;
    std::expected<void, SecretStoreFailure> remove(const QString& service, const QString& account) override;

    // Looks at or changes the held items directly, ignoring the switches.
    std::optional<QByteArray> item(const QString& service, const QString& account) const;
    void put(const QString& service, const QString& account, const QByteArray& secret);
    std::size_t itemCount() const { return m_items.size(); }

private:
    std::map<std::pair<QString, QString>, QByteArray> m_items;
};

// The two stores of a keychain, each a fake with its own switches.
struct FakeKeychain {
    FakeSecretStore modern;
    FakeSecretStore legacy;
    MonitorKeychain keychain{modern, legacy};
};

} // namespace qv::test
