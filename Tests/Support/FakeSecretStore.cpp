/*
 * Keeps secrets in memory keyed by the pair (service, account). `read`, `add` and `remove` first
 * check the failure switches, always in the same order, and only then touch the map. `item` and
 * `put` reach the map directly.
 */
#include "Tests/Support/FakeSecretStore.h"

namespace qv::test {

namespace {

SecretStoreFailure unavailableFailure(SecretStoreFailure::Cause cause) {
    return {SecretStoreFailure::Kind::Unavailable, QStringLiteral("fake store is unavailable"), cause};
}

SecretStoreFailure absentFailure() {
    return {SecretStoreFailure::Kind::Absent, QStringLiteral("fake store is absent")};
}

} // namespace

std::expected<std::optional<QByteArray>, SecretStoreFailure> FakeSecretStore::read(const QString& service,
                                                                                   const QString& account) {
    // `absent` is checked before `unavailable`, so with both set every call reports Absent.
    if (absent) {
        return std::unexpected(absentFailure());
    }
    if (unavailable) {
        return std::unexpected(unavailableFailure(unavailableCause));
    }
    // A pair that is not held is a success holding an empty optional, not a failure.
    return item(service, account);
}

std::expected<void, SecretStoreFailure> FakeSecretStore::add(const QString& service, const QString& account,
                                                             const QByteArray& secret) {
    if (absent) {
        return std::unexpected(absentFailure());
    }
    if (unavailable) {
        return std::unexpected(unavailableFailure(unavailableCause));
    }
    // `refuseAdd` is only reached when neither store-wide switch is on, so Absent or Unavailable
    // take precedence over Refused.
    if (refuseAdd) {
        return std::unexpected(
            SecretStoreFailure{SecretStoreFailure::Kind::Refused, QStringLiteral("fake store refused")});
    }
    // Adding to a pair already held replaces its secret.
    put(service, account, secret);
    return {};
}

std::expected<void, SecretStoreFailure> FakeSecretStore::remove(const QString& service,
                                                                const QString& account) {
    if (absent) {
        return std::unexpected(absentFailure());
    }
    if (unavailable) {
        return std::unexpected(unavailableFailure(unavailableCause));
    }
    // Removing a pair that is not held still succeeds.
    m_items.erase({service, account});
    return {};
}

std::optional<QByteArray> FakeSecretStore::item(const QString& service, const QString& account) const {
    const auto found = m_items.find({service, account});
    if (found == m_items.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FakeSecretStore::put(const QString& service, const QString& account, const QByteArray& secret) {
    m_items[{service, account}] = secret;
}

} // namespace qv::test
