#include "Platform/Linux/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace qv {

namespace {

// The schema names the two attributes an item is found by; its name is not matched, so items
// written by an earlier version of the schema are found too.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {
        "com.Quorvale.Orlenta.MacMonitor.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePointer = std::unique_ptr<SecretValue, ValueUnref>;

SecretStoreFailure failureFrom(GError* error, SecretStoreFailure::Kind kind) {
    const auto message =
        error != nullptr ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    return {kind, QStringLiteral("Secret Service: %1").arg(message)};
}

} // namespace

LibsecretSecretStore::LibsecretSecretStore(QString label)
    : m_label(std::move(label)) {
}

std::expected<std::optional<QByteArray>, SecretStoreFailure>
LibsecretSecretStore::read(const QString& service, const QString& account) {
    GError* rawError = nullptr;
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    ValuePointer value(secret_password_lookup_binary_sync(itemSchema(), nullptr, &rawError, "service",
                                                          serviceText.constData(), "account",
                                                          accountText.constData(), nullptr));
    ErrorPointer error(rawError);
    if (error) {
        return std::unexpected(failureFrom(error.get(), SecretStoreFailure::Kind::Unavailable));
    }
    if (!value) {
        return std::optional<QByteArray>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<QByteArray>(QByteArray(bytes, static_cast<qsizetype>(length)));
}

std::expected<void, SecretStoreFailure>
LibsecretSecretStore::add(const QString& service, const QString& account, const QByteArray& secret) {
    GError* rawError = nullptr;
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    const QByteArray labelText = m_label.toUtf8();
    ValuePointer value(secret_value_new(secret.constData(), secret.size(), "application/octet-stream"));
    const gboolean stored = secret_password_store_binary_sync(
        itemSchema(), SECRET_COLLECTION_DEFAULT, labelText.constData(), value.get(), nullptr, &rawError,
        "service", serviceText.constData(), "account", accountText.constData(), nullptr);
    ErrorPointer error(rawError);
    if (!stored) {
        return std::unexpected(failureFrom(error.get(), SecretStoreFailure::Kind::Refused));
    }
    return {};
}

std::expected<void, SecretStoreFailure> LibsecretSecretStore::remove(const QString& service,
                                                                     const QString& account) {
    GError* rawError = nullptr;
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(itemSchema(), nullptr, &rawError, "service", serviceText.constData(),
                               "account", accountText.constData(), nullptr);
    ErrorPointer error(rawError);
    if (error) {
        return std::unexpected(failureFrom(error.get(), SecretStoreFailure::Kind::Unavailable));
    }
    return {};
}

} // namespace qv
