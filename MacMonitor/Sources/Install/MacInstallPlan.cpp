/*
 * Implements the rules shared by the application and the install helper: path standardization and
 * the Applications-folder test, the numeric build comparison used to pick an installed copy to
 * open, and the round trip of the installed-from launch option. Only homeDirectory reads the
 * system; the rest works on the given text alone.
 */
#include "MacMonitor/Sources/Install/MacInstallPlan.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace qv {

QString MacInstallPlan::homeDirectory() {
    const passwd* entry = getpwuid(getuid());
    // A missing entry or a relative home falls back to "/", whose user Applications folder then
    // becomes "/Applications".
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        return standardizedPath(QString::fromLocal8Bit(entry->pw_dir));
    }
    return QStringLiteral("/");
}

QString MacInstallPlan::standardizedPath(const QString& path) {
    if (path.isEmpty()) {
        return path;
    }
    QString clean = QDir::cleanPath(path);
    if (clean.size() > 1 && clean.endsWith(u'/')) {
        clean.chop(1);
    }
    return clean;
}

QStringList MacInstallPlan::applicationsFolders(const QString& home) {
    QString userFolder = standardizedPath(home);
    // After standardization only "/" ends with "/", so a root home gives "/Applications" rather
    // than "//Applications".
    if (!userFolder.endsWith(u'/')) {
        userFolder += u'/';
    }
    return {systemApplicationsFolder(), userFolder + QStringLiteral("Applications")};
}

bool MacInstallPlan::isInstalled(const QString& bundlePath, const QString& home) {
    const QString bundle = standardizedPath(bundlePath);
    for (const QString& folder : applicationsFolders(home)) {
        // Appending "/" keeps a sibling such as "/optx/App.app" from matching "/opt"; a bundle at
        // any depth below a folder counts.
        if (bundle.startsWith(folder + u'/') && bundle.size() > folder.size() + 1) {
            return true;
        }
    }
    return false;
}

int MacInstallPlan::compareNumeric(const QString& left, const QString& right) {
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left[i]) && isDigit(right[j])) {
            // Compare two digit runs by value without converting: skip leading zeros, then the
            // longer run is larger, then the first differing digit decides.
            qsizetype leftEnd = i;
            while (leftEnd < left.size() && isDigit(left[leftEnd])) {
                ++leftEnd;
            }
            qsizetype rightEnd = j;
            while (rightEnd < right.size() && isDigit(right[rightEnd])) {
                ++rightEnd;
            }
            qsizetype a = i;
            // The loop stops one digit short of the run's end, so a run of only zeros keeps one
            // zero, and "007" compares equal to "7".
            while (a + 1 < leftEnd && left[a] == u'0') {
                ++a;
            }
            qsizetype b = j;
            while (b + 1 < rightEnd && right[b] == u'0') {
                ++b;
            }
            // Example: "1.10" against "1.9": the runs 1 and 1 match, the dots match, then 10 has
            // two significant digits and 9 has one, so the result is 1.
            if (leftEnd - a != rightEnd - b) {
                return leftEnd - a < rightEnd - b ? -1 : 1;
            }
            for (; a < leftEnd; ++a, ++b) {
                if (left[a] != right[b]) {
                    return left[a] < right[b] ? -1 : 1;
                }
            }
            i = leftEnd;
            j = rightEnd;
            continue;
        }
        if (left[i] != right[j]) {
            return left[i] < right[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // Everything compared so far was equal, so the text with characters left orders later: "1.2"
    // comes before "1.2.1".
    if (i < left.size()) {
        return 1;
    }
    if (j < right.size()) {
        return -1;
    }
    return 0;
}

bool MacInstallPlan::isSameOrNewer(const std::optional<QString>& installed,
                                   const std::optional<QString>& than) {
    if (!installed || installed->isEmpty()) {
        return false;
    }
    if (!than || than->isEmpty()) {
        return true;
    }
    return compareNumeric(*installed, *than) >= 0;
}

MacInstallPlan::Action MacInstallPlan::action(const std::optional<QString>& thisBuild,
                                              const QList<MacInstalledCopy>& installed) {
    // Copies are tried in list order and the first with this application's identifier and a
    // nonempty build that is the same or newer wins; older copies are passed over.
    for (const MacInstalledCopy& copy : installed) {
        if (copy.bundleID != appBundleID() || !copy.build || copy.build->isEmpty()) {
            continue;
        }
        if (isSameOrNewer(copy.build, thisBuild)) {
            return OpenInstalled{copy.path};
        }
    }
    return Install{};
}

QStringList MacInstallPlan::launchArguments(const std::optional<QString>& installedFrom) {
    // Example: installedFrom "/a" gives "--qv-installed", "--qv-installed-from", "/a", which
    // installedFrom below reads back as "/a".
    QStringList arguments{installedOption()};
    if (installedFrom) {
        arguments << installedFromOption() << *installedFrom;
    }
    return arguments;
}

std::optional<QString> MacInstallPlan::installedFrom(const QStringList& arguments) {
    const qsizetype option = arguments.indexOf(installedFromOption());
    if (option < 0 || option + 1 >= arguments.size() || !arguments.at(option + 1).startsWith(u'/')) {
        return std::nullopt;
    }
    return arguments.at(option + 1);
}

} // namespace qv
