#pragma once

#include "Platform/ComputerName.h"
#include "Platform/InfoDictionary.h"

#include <QString>

#include <optional>

namespace qv {

// The computer's name as the monitoring service is told it when pairing, and the application's
// version.
class MacComputer {
public:
    MacComputer() = delete;

    // The most characters a name keeps.
    static constexpr qsizetype maximumNameLength = 60;

    // The pretty host name from hostnamed, else the host name, else "Mac"; through clipped().
    static QString name();
    static QString name(ComputerName& source);

    // `text` trimmed of white space and line breaks, "Mac" when nothing is left, cut to its first
    // 60 user-perceived characters (an emoji or a letter with its accents counts as one).
    static QString clipped(const QString& text);

    // The main bundle's "CFBundleShortVersionString" when it is text; else absent.
    static std::optional<QString> appVersion();
    static std::optional<QString> appVersion(const InfoDictionary& info);
};

} // namespace qv
