#include "Core/Monitoring/Identity/MonitorTokenStore.h"

#include <QStringDecoder>

namespace qv {

namespace {

// Strict UTF-8: any malformed sequence makes the whole text absent.
std::optional<QString> decodedText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

MonitorTokenStore::MonitorTokenStore(MonitorKeychain& keychain)
    : m_keychain(keychain) {
}

std::expected<std::optional<QString>, SecretStoreFailure> MonitorTokenStore::load() const {
    auto data = m_keychain.read(service(), account(), true);
    std::optional<SecretStoreFailure> failure;
    if (!data) {
        failure = data.error();
    }
    if (!data || !*data) {
        data = m_keychain.read(service(), account(), false);
        if (!data) {
            failure = data.error();
        }
    }
    if (data && *data) {
        const auto text = decodedText(**data);
        if (!text || text->isEmpty()) {
            return std::optional<QString>();
        }
        return std::optional<QString>(*text);
    }
    if (failure) {
        return std::unexpected(*failure);
    }
    return std::optional<QString>();
}

} // namespace qv
