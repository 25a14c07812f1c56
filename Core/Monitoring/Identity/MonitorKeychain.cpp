#include "Core/Monitoring/Identity/MonitorKeychain.h"

#include <QtGlobal>

namespace qv {

namespace {

bool isAbsent(const SecretStoreFailure& failure) {
    return failure.kind == SecretStoreFailure::Kind::Absent;
}

// An absent store and an empty item hold nothing.
std::expected<std::optional<QByteArray>, SecretStoreFailure>
normalized(std::expected<std::optional<QByteArray>, SecretStoreFailure> data) {
    if (!data && isAbsent(data.error())) {
        return std::optional<QByteArray>();
    }
    if (data && *data && (*data)->isEmpty()) {
        return std::optional<QByteArray>();
    }
    return data;
}

} // namespace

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
    return normalized(store(item.modern).read(item.service, item.account));
}

std::expected<std::optional<QByteArray>, SecretStoreFailure> MonitorKeychain::load(const QString& service,
                                                                                   const QString& account) {
    const auto legacy = read(service, account, false);
    const Query modernItem = query(service, account, true);
    const auto modernRaw = store(true).read(modernItem.service, modernItem.account);
    const bool modernReachable = modernRaw.has_value();
    const auto modern = normalized(modernRaw);
    if (legacy && *legacy) {
        // Saved while the modern store could not take it: newer than any modern copy. Once the
        // modern store answers again, the copy moves there and leaves the file.
        if (modernReachable) {
            if (const auto added =
                    store(true).addWithoutAsking(modernItem.service, modernItem.account, **legacy);
                !added) {
                qWarning("keychain: the preferred store did not take the item from the fallback store: %s",
                         qUtf8Printable(added.error().reason));
            } else if (const auto removed = store(false).remove(service, account); !removed) {
                qWarning("keychain: could not delete the moved copy from the fallback store: %s",
                         qUtf8Printable(removed.error().reason));
            }
        }
        return legacy;
    }
    if (modern && *modern) {
        if (!legacy) {
            qWarning("keychain: the fallback store cannot be read (%s); using the preferred store's copy",
                     qUtf8Printable(legacy.error().reason));
        }
        return modern;
    }
    if (!legacy) {
        return std::unexpected(legacy.error());
    }
    return modern;
}

std::expected<MonitorKeychain::Holder, SecretStoreFailure>
MonitorKeychain::save(const QByteArray& data, const QString& service, const QString& account) {
    const Query modern = query(service, account, true);
    const Query legacy = query(service, account, false);
    const auto added = store(true).add(modern.service, modern.account, data);
    if (added) {
        if (const auto removed = store(false).remove(legacy.service, legacy.account); !removed) {
            // A fallback store that cannot delete cannot be read either, so the copy there is not
            // taken before the new one.
            qWarning("keychain: could not delete the older copy from the fallback store: %s",
                     qUtf8Printable(removed.error().reason));
        }
        return Holder::modern;
    }
    if (!isAbsent(added.error())) {
        qWarning("keychain: the preferred store did not take the item: %s",
                 qUtf8Printable(added.error().reason));
    }
    const auto taken = store(false).add(legacy.service, legacy.account, data);
    if (!taken) {
        qWarning("keychain: the fallback store did not take the item: %s",
                 qUtf8Printable(taken.error().reason));
        // No store holds the new data: an older item must not stand in for it.
        if (const auto removed = store(false).remove(legacy.service, legacy.account); !removed) {
            qWarning("keychain: could not delete the older copy from the fallback store: %s",
                     qUtf8Printable(removed.error().reason));
        }
    }
    // A legacy copy is read first, so an older modern copy cannot shadow it; one the modern store
    // can delete now (it answered, refusing the add) goes at once.
    if (added.error().kind == SecretStoreFailure::Kind::Refused) {
        if (const auto removed = store(true).remove(modern.service, modern.account); !removed) {
            qWarning("keychain: could not delete the older copy from the preferred store: %s",
                     qUtf8Printable(removed.error().reason));
        }
    }
    if (!taken) {
        return std::unexpected(taken.error());
    }
    return Holder::legacy;
}

std::expected<void, SecretStoreFailure> MonitorKeychain::remove(const QString& service,
                                                                const QString& account) {
    std::expected<void, SecretStoreFailure> result;
    for (const bool modern : {true, false}) {
        const Query item = query(service, account, modern);
        auto removed = store(modern).remove(item.service, item.account);
        if (!removed && !(modern && isAbsent(removed.error())) && result) {
            result = std::unexpected(removed.error());
        }
    }
    return result;
}

} // namespace qv
