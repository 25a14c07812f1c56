/*
 * Finds the application bundle a program runs from by path alone, and loads that bundle's
 * Contents/Info.plist. Both results are worked out once per process and kept.
 */
#include "Platform/MainBundle.h"

#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

std::optional<QString> MainBundle::bundleContaining(const QString& executablePath) {
    // Pure path arithmetic: the folders need not exist.
    const QStringList parts = QDir::cleanPath(executablePath).split(u'/');
    if (parts.size() < 4 || parts.at(parts.size() - 2) != u"MacOS" ||
        parts.at(parts.size() - 3) != u"Contents") {
        return std::nullopt;
    }
    const QString bundle = parts.mid(0, parts.size() - 3).join(u'/');
    if (!bundle.endsWith(u".app") && !bundle.endsWith(u".xpc")) {
        return std::nullopt;
    }
    return bundle;
}

std::optional<QString> MainBundle::path() {
    static const std::optional<QString> bundle = [] {
        QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        // The kernel appends " (deleted)" to the link target once the program file is removed; the
        // path is used without it.
        if (executable.endsWith(u" (deleted)")) {
            executable.chop(static_cast<qsizetype>(sizeof(" (deleted)") - 1));
        }
        return executable.isEmpty() ? std::nullopt : bundleContaining(executable);
    }();
    return bundle;
}

const InfoDictionary& MainBundle::infoDictionary() {
    static const InMemoryInfoDictionary empty;
    static const std::optional<PropertyListInfoDictionary> loaded =
        []() -> std::optional<PropertyListInfoDictionary> {
        const auto bundle = path();
        if (!bundle) {
            return std::nullopt;
        }
        auto dictionary = PropertyListInfoDictionary::load(*bundle + QStringLiteral("/Contents/Info.plist"));
        if (!dictionary) {
            return std::nullopt;
        }
        return std::move(*dictionary);
    }();
    // Without a bundle or a loadable Info.plist an empty dictionary is returned, so callers always
    // get a reference.
    if (loaded) {
        return *loaded;
    }
    return empty;
}

} // namespace qv
