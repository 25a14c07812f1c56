/*
 * Makes the pairing secret from a byte source, falling back to Qt's system generator, and encodes
 * it as unpadded URL-safe Base64.
 */
#include "MacMonitor/Sources/Services/MacDeviceSecret.h"

#include "Platform/RandomBytes.h"

#include <QRandomGenerator>

namespace qv {

namespace {

constexpr qsizetype secretLength = 32;

} // namespace

QString MacDeviceSecret::make() {
    return make(&RandomBytes::generate);
}

QString MacDeviceSecret::make(const ByteSource& source) {
    QByteArray bytes;
    // Only exactly 32 bytes are accepted; a short or failed draw is discarded whole.
    if (auto drawn = source(secretLength); drawn && drawn->size() == secretLength) {
        bytes = std::move(*drawn);
    } else {
        bytes.resize(secretLength);
        for (char& byte : bytes) {
            // bounded(256) gives each byte a value from 0 to 255.
            byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
        }
    }
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace qv
