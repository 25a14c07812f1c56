#pragma once

#include "MacMonitor/Sources/Install/MacInstalledCopy.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace qv {

// What the application and the install helper agree on: which folders count as Applications
// folders, when a bundle counts as installed, how two builds compare, which installed copy to open
// instead of installing, and the launch options of a freshly installed copy. No state.
class MacInstallPlan {
public:
    // The Applications folder of the system. It is never created when missing.
    static QString systemApplicationsFolder() { return QStringLiteral("/opt"); }
    // File name of the application bundle in an Applications folder.
    static QString appFileName() { return QStringLiteral("Quorvale Internet Monitor.app"); }
    // Earlier bundle file names. Such copies count as installed copies and are moved to the Trash
    // after an install.
    static QStringList oldAppFileNames() { return {QStringLiteral("Quorvale Tracker.app")}; }
    // A bundle counts as the application only when its Info.plist carries this identifier.
    static QString appBundleID() { return QStringLiteral("com.Quorvale.Orlenta.MacMonitor"); }

    static QString installedOption() { return QStringLiteral("--qv-installed"); }
    static QString installedFromOption() { return QStringLiteral("--qv-installed-from"); }

    // The install verdict about installed copies: open the copy at `path`, or install this build.
    struct OpenInstalled {
        QString path;
        friend bool operator==(const OpenInstalled&, const OpenInstalled&) = default;
    };
    struct Install {
        friend bool operator==(const Install&, const Install&) = default;
    };
    using Action = std::variant<OpenInstalled, Install>;

    // Whether this copy of the application runs where it is or offers to install itself.
    enum class Decision {
        // It runs normally: it is the login copy, or it lies inside an Applications folder.
        runHere,
        // Install mode: no tray icon, the install window instead.
        install,
    };

    // The home folder of the account this process runs as, from the password database ("/" when
    // it has none). $HOME is not looked at: it is inherited, and root's may name another person's
    // home (`su` without "-"), where that person could plant copies.
    static QString homeDirectory();

    // Lexical standardization: "//", "/./" and ".." resolved, no trailing "/" (except for "/").
    static QString standardizedPath(const QString& path);

    // The two Applications folders: the system's first, then the one in `home`.
    static QStringList applicationsFolders(const QString& home);

    // Whether `bundlePath` lies inside one of the Applications folders of `home`. A folder itself
    // is not installed.
    static bool isInstalled(const QString& bundlePath, const QString& home);

    // Whether build `installed` is the same as or newer than build `than`. A missing or empty
    // `installed` is never; a missing or empty `than` is always. Runs of digits compare by value.
    static bool isSameOrNewer(const std::optional<QString>& installed, const std::optional<QString>& than);

    // The installed copy to open instead of installing `thisBuild`, or Install.
    static Action action(const std::optional<QString>& thisBuild, const QList<MacInstalledCopy>& installed);

    // Launch arguments of a freshly installed copy.
    static QStringList launchArguments(const std::optional<QString>& installedFrom);

    // The absolute path given after the first "--qv-installed-from" in `arguments`; none without the
    // option, with nothing after it, or with a relative path after it (later occurrences are not
    // looked at).
    static std::optional<QString> installedFrom(const QStringList& arguments);

    // Numeric text order: -1, 0 or 1. Runs of decimal digits compare by value, other characters one
    // by one by code unit; a text that is a prefix of the other orders first.
    static int compareNumeric(const QString& left, const QString& right);
};

} // namespace qv
