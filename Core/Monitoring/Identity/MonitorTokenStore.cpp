/*
 * Turns the keychain's newest copy of the token item into text: a failed read passes through
 * unchanged, while no item, bytes that are not strict UTF-8 and empty text all come back as no
 * token.
 */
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
    const auto data = m_keychain.load(service(), account());
    if (!data) {
        return std::unexpected(data.error());
    }
    if (!*data) {
        return std::optional<QString>();
    }
    const auto text = decodedText(**data);
    // A malformed item counts as no token rather than a failure, so at launch
    // MonitorDeviceRole::finishLaunch clears a setup flag that points at it.
    if (!text || text->isEmpty()) {
        return std::optional<QString>();
    }
    return std::optional<QString>(*text);
}

} // namespace qv
