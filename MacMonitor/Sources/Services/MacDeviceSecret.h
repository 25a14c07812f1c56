#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <functional>

namespace qv {

// The random secret that goes with a pairing request.
class MacDeviceSecret {
public:
    MacDeviceSecret() = delete;

    // Gives `count` random bytes or fails with an errno.
    using ByteSource = std::function<std::expected<QByteArray, int>(qsizetype count)>;

    // 32 bytes from the kernel's secure generator, in URL-safe Base64 without padding: 43
    // characters from A-Z, a-z, 0-9, "-" and "_". Never fails.
    static QString make();
    // The same from `source`; when it fails or comes back short, Qt's system generator (also
    // seeded by the kernel) gives the bytes instead.
    static QString make(const ByteSource& source);
};

} // namespace qv
