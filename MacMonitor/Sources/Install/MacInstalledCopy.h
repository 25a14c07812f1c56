#pragma once

#include <QString>

#include <optional>

namespace qv {

// A bundle found in an Applications folder, with what its Info.plist says about it.
struct MacInstalledCopy {
    QString path;                    // absolute path of the bundle
    std::optional<QString> bundleID; // its "CFBundleIdentifier"
    std::optional<QString> build;    // its "CFBundleVersion"

    friend bool operator==(const MacInstalledCopy&, const MacInstalledCopy&) = default;
};

} // namespace qv
