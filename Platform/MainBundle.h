#pragma once

#include "Platform/InfoDictionary.h"

#include <QString>

#include <optional>

namespace qv {

// The bundle the running program belongs to: "<bundle>/Contents/MacOS/<executable>".
class MainBundle {
public:
    // The bundle folder around an executable path, or absent when the path is not laid out as
    // "<something>.app/Contents/MacOS/<name>" (or the helper's nested bundle of the same shape).
    static std::optional<QString> bundleContaining(const QString& executablePath);

    // The running program's bundle folder, found from its own executable. Absent outside a bundle.
    static std::optional<QString> path();

    // The running program's information dictionary, read once on first use and kept for the life
    // of the process. Outside a bundle, or when Info.plist cannot be read, every key is absent.
    // Safe to call from several threads.
    static const InfoDictionary& infoDictionary();
};

} // namespace qv
