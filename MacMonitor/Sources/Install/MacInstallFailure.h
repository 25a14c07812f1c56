#pragma once

#include "MacMonitor/Sources/Install/MacInstallOutcome.h"

#include <QString>

#include <variant>

namespace qv {

// A failure the install engine reports itself: the outcome to report and why. Its text form is
// `description`.
struct MacInstallFailure {
    MacInstallOutcome outcome = MacInstallOutcome::failed;
    QString description;

    friend bool operator==(const MacInstallFailure&, const MacInstallFailure&) = default;
};

// An error met while installing: either a failure the engine reports itself, or any other error
// (from the file system or a hook), held by its text.
using MacInstallError = std::variant<MacInstallFailure, QString>;

// The text form of an error: a failure's description, or the other error's text.
inline QString errorText(const MacInstallError& error) {
    if (const auto* failure = std::get_if<MacInstallFailure>(&error)) {
        return failure->description;
    }
    return std::get<QString>(error);
}

} // namespace qv
