/*
 * Writes and removes the desktop entry and hicolor icons that make an installed bundle appear in a
 * launcher, and reads an entry's Exec line back to tell which bundle it starts. entryText builds
 * the entry from the bundle's Info.plist. write picks the data folders to try, and writeInto
 * copies the icons and then saves the entry, stopping at the first folder that works. removeFor
 * undoes this: programOf and execProgram parse the Exec value back, which is the inverse of
 * execArgument followed by escapedValue, and an entry goes, with its icons, only when its program
 * lies inside one of the given bundles.
 */
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "Platform/Linux/PropertyListInfoDictionary.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace qv {

namespace {

// An entry is a few hundred bytes and an icon a few dozen kilobytes; anything larger is not one.
constexpr qint64 entryReadLimit = 65536;
// Icons larger than this are refused, which aborts the write rather than copying a partial tree.
constexpr qint64 iconSizeLimit = 4 * 1024 * 1024;
// Owner read and write, group and others read, so an entry written into the system data folder can
// be read by every account's launcher.
constexpr QFile::Permissions readableByAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                             QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;

// Only these two formats are copied from a bundle and later removed; any other file in the icon
// tree is ignored.
const QStringList iconSuffixes{QStringLiteral(".png"), QStringLiteral(".svg")};

// The path in the file system's encoding, for the POSIX calls below.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// lstat rather than stat, so a symbolic link counts as no regular file: it is neither copied as an
// icon nor read as an entry.
bool isRegularFile(const QString& path) {
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// section(u'/', 0, -2) keeps everything before the last slash, so "/x/apps/a.png" makes "/x/apps".
// QSaveFile writes to a temporary file and renames it on commit, so a launcher never reads a
// half-written entry. The mode is set on the final path after the commit.
std::expected<void, QString> saveFile(const QString& path, const QByteArray& bytes) {
    if (!QDir().mkpath(path.section(u'/', 0, -2))) {
        return std::unexpected(QStringLiteral("cannot make the folder of ") + path);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return std::unexpected(path + QStringLiteral(": ") + file.errorString());
    }
    QFile::setPermissions(path, readableByAll);
    return {};
}

// Icon themes keep a cache that is trusted only while it is newer than the theme's folder.
void touchFolder(const QString& path) {
    ::utimensat(AT_FDCWD, native(path).constData(), nullptr, 0);
}

// Control characters other than a line break and a tab (which a string value can escape), or any
// control character at all when `lineBreaksToo` is set.
bool hasControlCharacter(const QString& text, bool lineBreaksToo = false) {
    // With lineBreaksToo false, "a\nb" passes and "a\rb" fails, because 0x0d is below 0x20 and is
    // not escapable; DEL (0x7f) fails in both modes.
    return std::any_of(text.cbegin(), text.cend(), [&](QChar c) {
        const bool escapable = c == u'\n' || c == u'\t';
        return (c.unicode() < 0x20 && (lineBreaksToo || !escapable)) || c.unicode() == 0x7f;
    });
}

// Appending "/" keeps "/A/X.app" from claiming "/A/X.app2/p", and it means the bundle's own path
// is not inside itself. An empty standardized bundle path contains nothing.
bool liesInside(const QString& path, const QString& bundle) {
    const QString folder = MacInstallPlan::standardizedPath(bundle);
    return !folder.isEmpty() && MacInstallPlan::standardizedPath(path).startsWith(folder + u'/');
}

} // namespace

MacLauncherEntry::MacLauncherEntry(QString systemApplicationsFolder, QString systemDataFolder,
                                   QString userDataFolder)
    : m_systemApplicationsFolder(std::move(systemApplicationsFolder))
    , m_systemDataFolder(std::move(systemDataFolder))
    , m_userDataFolder(std::move(userDataFolder)) {
}

// A relative or empty XDG_DATA_HOME is ignored in favour of the home default, as the XDG base
// directory rules require.
QString MacLauncherEntry::userDataFolder(const QString& home) {
    const QString fromEnvironment = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isAbsolutePath(fromEnvironment)) {
        return MacInstallPlan::standardizedPath(fromEnvironment);
    }
    return MacInstallPlan::standardizedPath(home + QStringLiteral("/.local/share"));
}

// Both names come from the bundle identifier, so every copy of the application shares one entry
// file per data folder and a new write replaces the old one.
QString MacLauncherEntry::fileName() {
    return iconName() + QStringLiteral(".desktop");
}

QString MacLauncherEntry::iconName() {
    return MacInstallPlan::appBundleID();
}

QString MacLauncherEntry::bundleIconFolder(const QString& bundle) {
    return bundle + QStringLiteral("/Contents/Resources/icons/hicolor");
}

// Backslashes are doubled in the same single pass, so the escapes it adds are never escaped again.
// Example: " a\b" becomes "\sa\\b". Only a leading blank needs "\s", because inner blanks survive
// when the value is read.
QString MacLauncherEntry::escapedValue(const QString& text) {
    QString value;
    value.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\') {
            value += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            value += QStringLiteral("\\n");
        } else if (c == u'\t') {
            value += QStringLiteral("\\t");
        } else if (c == u'\r') {
            value += QStringLiteral("\\r");
        } else {
            value += c;
        }
    }
    // A value's leading blank would be taken for the space around "=".
    if (value.startsWith(u' ')) {
        value.replace(0, 1, QStringLiteral("\\s"));
    }
    return value;
}

// A lone backslash at the end is kept as is, and an unknown escape such as "\x" keeps both
// characters. Example: "\sa\\b" gives back " a\b".
QString MacLauncherEntry::unescapedValue(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        switch (value.at(++i).unicode()) {
        case u's':
            text += u' ';
            break;
        case u'n':
            text += u'\n';
            break;
        case u't':
            text += u'\t';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'\\':
            text += u'\\';
            break;
        default:
            text += c;
            text += value.at(i);
            break;
        }
    }
    return text;
}

// Two layers are applied: first the Exec quoting, then the string value escape. Example: the
// argument a$b%c becomes "a\$b%%c" inside quotes, and escapedValue then doubles the backslash, so
// the file holds "a\\$b%%c".
QString MacLauncherEntry::execArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
        if (c == u'%') {
            quoted += u'%';
        }
    }
    quoted += u'"';
    return escapedValue(quoted);
}

// The executable name is refused when it has a slash, is "." or "..", or holds any control
// character. It is joined into the program's path and is also written unescaped as StartupWMClass.
std::expected<QByteArray, QString> MacLauncherEntry::entryText(const QString& bundle) {
    const auto info = PropertyListInfoDictionary::load(bundle + QStringLiteral("/Contents/Info.plist"));
    const auto executable = info ? info->text(QStringLiteral("CFBundleExecutable")) : std::nullopt;
    if (!executable || executable->isEmpty() || executable->contains(u'/') || *executable == u"." ||
        *executable == u".." || hasControlCharacter(*executable, true)) {
        return std::unexpected(QStringLiteral("the bundle names no executable: ") + bundle);
    }
    const QString program = bundle + QStringLiteral("/Contents/MacOS/") + *executable;
    // The path starts with "/" only when the bundle path is absolute. Line breaks and tabs may
    // remain here because execArgument escapes them.
    if (!program.startsWith(u'/') || hasControlCharacter(program)) {
        return std::unexpected(QStringLiteral("the program's path cannot be written in an entry: ") +
                               program);
    }
    // simplified() collapses inner runs of white space. An empty or control-bearing name falls
    // back to the application's file name less its last four characters.
    QString name = info->text(QStringLiteral("CFBundleName")).value_or(QString()).simplified();
    if (name.isEmpty() || hasControlCharacter(name, true)) {
        name = MacInstallPlan::appFileName().chopped(4);
    }
    const QStringList lines{
        QStringLiteral("[Desktop Entry]"),
        QStringLiteral("Type=Application"),
        QStringLiteral("Version=1.4"),
        QStringLiteral("Name=") + escapedValue(name),
        QStringLiteral("Icon=") + iconName(),
        // No TryExec: the format has it name the program's path as it stands, but Xfce's menu reads
        // it as a command line and hides the entry when the path holds a blank, as every bundle's
        // path does. GLib's launcher still passes over an entry whose Exec program is gone.
        QStringLiteral("Exec=") + execArgument(program),
        QStringLiteral("Terminal=false"),
        // The program lives in the tray and a second launch only brings the running copy forward,
        // so there is often no new window to end a busy cursor.
        QStringLiteral("StartupNotify=false"),
        QStringLiteral("StartupWMClass=") + *executable,
        QStringLiteral("Categories=Network;Monitor;"),
    };
    // Lines joined by "\n" with a closing "\n", encoded as UTF-8.
    return (lines.join(u'\n') + u'\n').toUtf8();
}

// The text is built once, before any folder is touched, so a bundle with a bad Info.plist writes
// nothing anywhere.
std::expected<QString, QString> MacLauncherEntry::write(const QString& bundle) const {
    const auto text = entryText(bundle);
    if (!text) {
        return std::unexpected(text.error());
    }
    QStringList dataFolders{m_userDataFolder};
    // A copy in the system Applications folder tries the system data folder first and falls back
    // to the user's. Every other copy tries the user's only. Example: root cannot write
    // /usr/local/share, so that error is kept, the user folder succeeds, and its path is returned.
    if (liesInside(bundle, m_systemApplicationsFolder)) {
        dataFolders.prepend(m_systemDataFolder);
    }
    QStringList failures;
    for (const QString& dataFolder : dataFolders) {
        if (!QDir::isAbsolutePath(dataFolder)) {
            failures << QStringLiteral("no data folder");
            continue;
        }
        auto written = writeInto(dataFolder, bundle, *text);
        if (written) {
            return written;
        }
        failures << written.error();
    }
    // Reached only when every folder failed; the result reads like "reason one; reason two".
    return std::unexpected(failures.join(QStringLiteral("; ")));
}

// Any icon that cannot be read or saved aborts the call before the entry is written, so write
// moves on to the next folder.
std::expected<QString, QString> MacLauncherEntry::writeInto(const QString& dataFolder, const QString& bundle,
                                                            const QByteArray& text) const {
    // The icons first, so a launcher that sees the new entry finds its icon.
    const QString from = bundleIconFolder(bundle);
    const QString theme = dataFolder + QStringLiteral("/icons/hicolor");
    // Each size folder in the bundle (for example "48x48") is mirrored as
    // "<theme>/48x48/apps/<id>.png". Symbolically linked size folders are skipped.
    const QStringList sizes = QDir(from).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& size : sizes) {
        for (const QString& suffix : iconSuffixes) {
            const QString relative = size + QStringLiteral("/apps/") + iconName() + suffix;
            const QString source = from + u'/' + relative;
            if (!isRegularFile(source)) {
                continue;
            }
            QFile file(source);
            if (!file.open(QIODevice::ReadOnly) || file.size() > iconSizeLimit) {
                return std::unexpected(QStringLiteral("cannot read the icon ") + source);
            }
            if (auto saved = saveFile(theme + u'/' + relative, file.readAll()); !saved) {
                return std::unexpected(saved.error());
            }
        }
    }
    // The theme folder's time is refreshed when the bundle has any size folder, even if no icon
    // file was copied.
    if (!sizes.isEmpty()) {
        touchFolder(theme);
    }
    const QString entry = dataFolder + QStringLiteral("/applications/") + fileName();
    if (auto saved = saveFile(entry, text); !saved) {
        return std::unexpected(saved.error());
    }
    return entry;
}

// Example: "\"/A b.app/Contents/MacOS/x\" %u" gives "/A b.app/Contents/MacOS/x". Inside quotes a
// backslash takes the next character literally. "\"a\"b" and an unclosed quote give nothing.
std::optional<QString> MacLauncherEntry::execProgram(const QString& value) {
    const QString text = unescapedValue(value);
    QString program;
    if (text.startsWith(u'"')) {
        qsizetype i = 1;
        for (; i < text.size() && text.at(i) != u'"'; ++i) {
            if (text.at(i) == u'\\' && i + 1 < text.size()) {
                ++i;
            }
            program += text.at(i);
        }
        // An argument in quotes is a whole one: its closing quote ends the value or a blank follows.
        if (i == text.size() || (i + 1 < text.size() && text.at(i + 1) != u' ')) {
            return std::nullopt;
        }
    } else {
        // The text before the first blank. A value that starts with a blank gives an empty program
        // and so nothing.
        program = text.section(u' ', 0, 0);
        if (program.contains(u'"') || program.contains(u'\\')) {
            return std::nullopt;
        }
    }
    // The doubled percent signs written by execArgument are undone last, after the quotes are
    // resolved.
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    return program;
}

// Reads at most entryReadLimit bytes. Keys count only inside the "[Desktop Entry]" group, and any
// other group header ends it. The first Exec key found decides; blanks around the key and value,
// including a trailing "\r", are trimmed.
std::optional<QString> MacLauncherEntry::programOf(const QString& entryPath) {
    if (!isRegularFile(entryPath)) {
        return std::nullopt;
    }
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool inMainGroup = false;
    for (const QString& line : QString::fromUtf8(file.read(entryReadLimit)).split(u'\n')) {
        if (line.startsWith(u'[')) {
            inMainGroup = line.trimmed() == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == u"Exec") {
            return execProgram(line.mid(equals + 1).trimmed());
        }
    }
    return std::nullopt;
}

// The system folder is checked first, then the user folder. When both name the same path, the
// entry is not handled twice. An entry whose program lies in no given bundle, such as one for
// another copy, is kept, and icons are removed only after their entry is.
QStringList MacLauncherEntry::removeFor(const QStringList& bundles) const {
    QStringList removed;
    for (const QString& dataFolder : {m_systemDataFolder, m_userDataFolder}) {
        const QString entry = dataFolder + QStringLiteral("/applications/") + fileName();
        const auto program = programOf(entry);
        if (!QDir::isAbsolutePath(dataFolder) || !program || removed.contains(entry)) {
            continue;
        }
        const bool replaced = std::any_of(bundles.cbegin(), bundles.cend(), [&](const QString& bundle) {
            return liesInside(*program, bundle);
        });
        if (replaced && QFile::remove(entry)) {
            removeIcons(dataFolder);
            removed << entry;
        }
    }
    return removed;
}

// Only regular files named for this application are removed. The theme folder is touched only when
// something was actually deleted.
void MacLauncherEntry::removeIcons(const QString& dataFolder) {
    const QString theme = dataFolder + QStringLiteral("/icons/hicolor");
    const QStringList sizes = QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    bool any = false;
    for (const QString& size : sizes) {
        for (const QString& suffix : iconSuffixes) {
            const QString icon = theme + u'/' + size + QStringLiteral("/apps/") + iconName() + suffix;
            if (isRegularFile(icon)) {
                any |= QFile::remove(icon);
            }
        }
    }
    if (any) {
        touchFolder(theme);
    }
}

} // namespace qv
