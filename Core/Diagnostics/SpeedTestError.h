#pragma once

#include <QString>

namespace qv {

// Why a speed test ended without its values. Equal when the kind is equal and, for an HTTP
// failure, the status code too.
class SpeedTestError {
public:
    enum class Kind {
        httpFailure,
        configurationFetchFailed,
        invalidConfiguration,
        invalidURL,
        downloadFailed,
        uploadFailed,
        timeout,
        cancelled,
    };

    static SpeedTestError httpFailure(int statusCode) {
        return SpeedTestError(Kind::httpFailure, statusCode);
    }
    static SpeedTestError configurationFetchFailed() {
        return SpeedTestError(Kind::configurationFetchFailed);
    }
    static SpeedTestError invalidConfiguration() { return SpeedTestError(Kind::invalidConfiguration); }
    static SpeedTestError invalidURL() { return SpeedTestError(Kind::invalidURL); }
    static SpeedTestError downloadFailed() { return SpeedTestError(Kind::downloadFailed); }
    static SpeedTestError uploadFailed() { return SpeedTestError(Kind::uploadFailed); }
    static SpeedTestError timeout() { return SpeedTestError(Kind::timeout); }
    static SpeedTestError cancelled() { return SpeedTestError(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // The status code of an HTTP failure; 0 for every other kind.
    int statusCode() const { return m_statusCode; }

    // The text shown for the error.
    QString description() const;

    friend bool operator==(const SpeedTestError&, const SpeedTestError&) = default;

private:
    explicit SpeedTestError(Kind kind, int statusCode = 0)
        : m_kind(kind)
        , m_statusCode(statusCode) {}

    Kind m_kind;
    int m_statusCode;
};

} // namespace qv
