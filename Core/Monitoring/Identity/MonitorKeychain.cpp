#include "Core/Monitoring/Identity/MonitorKeychain.h"

#include <QtGlobal>

namespace qv {

MonitorKeychain::MonitorKeychain(SecretStore& modern, SecretStore& legacy)
    : m_modern(modern)
    , m_legacy(legacy) {
}

MonitorKeychain::Query MonitorKeychain::query(const QString& service, const QString& account, bool modern) {
    return Query{service, account, modern};
}

std::expected<std::optional<QByteArray>, SecretStoreFailure>
MonitorKeychain::read(const QString& service, const QString& account, bool modern) const {
    const Query item = query(service, account, modern);
    auto data = store(item.modern).read(item.service, item.account);
    if (data && *data && (*data)->isEmpty()) {
        return std::optional<QByteArray>();
    }
    return data;
}

std::expected<void, SecretStoreFailure> MonitorKeychain::save(const QByteArray& data, const QString& service,
                                                              const QString& account) {
    const Query modern = query(service, account, true);
    const Query legacy = query(service, account, false);
    if (const auto added = store(true).add(modern.service, modern.account, data); added) {
        if (const auto removed = store(false).remove(legacy.service, legacy.account); !removed) {
            // Reads look in the modern store first, so a stale legacy copy is never used.
            qWarning("keychain: could not delete the older copy from the fallback store: %s",
                     qUtf8Printable(removed.error().reason));
        }
        return {};
    } else {
        qWarning("keychain: the preferred store did not take the item: %s",
                 qUtf8Printable(added.error().reason));
    }
    // An older copy left in the modern store would be read before the new one.
    if (const auto removed = store(true).remove(modern.service, modern.account); !removed) {
        qWarning("keychain: could not delete the older copy from the preferred store: %s",
                 qUtf8Printable(removed.error().reason));
    }
    if (auto added = store(false).add(legacy.service, legacy.account, data); !added) {
        qWarning("keychain: the fallback store did not take the item: %s",
                 qUtf8Printable(added.error().reason));
        // No store holds the new data: an older item must not stand in for it.
        if (const auto removed = store(false).remove(legacy.service, legacy.account); !removed) {
            qWarning("keychain: could not delete the older copy from the fallback store: %s",
                     qUtf8Printable(removed.error().reason));
        }
        return std::unexpected(added.error());
    }
    return {};
}

std::expected<void, SecretStoreFailure> MonitorKeychain::remove(const QString& service,
                                                                const QString& account) {
    std::expected<void, SecretStoreFailure> result;
    for (const bool modern : {true, false}) {
        const Query item = query(service, account, modern);
        if (auto removed = store(modern).remove(item.service, item.account); !removed && result) {
            result = std::unexpected(removed.error());
        }
    }
    return result;
}

} // namespace qv
