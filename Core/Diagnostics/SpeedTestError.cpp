/*
 * Turns each error kind into the one-sentence text shown to the user, putting the status code into
 * an HTTP failure's text, as in "Speed test failed (HTTP 503).".
 */
#include "Core/Diagnostics/SpeedTestError.h"

namespace qv {

QString SpeedTestError::description() const {
    switch (m_kind) {
    case Kind::httpFailure:
        return QStringLiteral("Speed test failed (HTTP %1).").arg(m_statusCode);
    case Kind::configurationFetchFailed:
        return QStringLiteral("Could not load Apple speed-test configuration.");
    case Kind::invalidConfiguration:
        return QStringLiteral("Apple speed-test configuration was invalid.");
    case Kind::invalidURL:
        return QStringLiteral("A speed-test URL was invalid.");
    case Kind::downloadFailed:
        return QStringLiteral("Download speed test failed.");
    case Kind::uploadFailed:
        return QStringLiteral("Upload speed test failed.");
    case Kind::timeout:
        return QStringLiteral("The speed test timed out.");
    case Kind::cancelled:
        return QStringLiteral("The speed test was cancelled.");
    }
    // Every kind returns above, so only a value outside the enumeration reaches this empty text.
    return {};
}

} // namespace qv
