#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace qv {

// What makes an installed copy appear in the desktop's application launcher: a desktop entry named
// after the bundle identifier under "<data folder>/applications", and the application icon copied
// from the bundle's Resources into "<data folder>/icons/hicolor". A copy in the system Applications
// folder is announced in the system's data folder, every other copy (and a system copy whose system
// data folder cannot be written) in the person's. Used by the install helper; everything blocks.
class MacLauncherEntry {
public:
    MacLauncherEntry(QString systemApplicationsFolder, QString systemDataFolder, QString userDataFolder);

    // "/usr/local/share": searched by every desktop, and left alone by the distribution's packages.
    static QString systemDataFolder() { return QStringLiteral("/usr/local/share"); }
    // $XDG_DATA_HOME when it is an absolute path, else "<home>/.local/share".
    static QString userDataFolder(const QString& home);

    // "<bundle identifier>.desktop", and the icon's name in the theme (the bundle identifier).
    static QString fileName();
    static QString iconName();
    // Where the icon tree lies inside a bundle, laid out as the hicolor theme.
    static QString bundleIconFolder(const QString& bundle);

    // The text of the entry that starts the copy at `bundle` (the executable its Info.plist names).
    // Refused, with the reason, when the bundle names no plain executable file name, or when a path
    // holds a control character other than a line break or a tab.
    static std::expected<QByteArray, QString> entryText(const QString& bundle);
    // An argument of an Exec= line as written in the file: in double quotes with '"', '`', '$' and
    // '\' escaped, "%" doubled, then the escapes of a string value applied.
    static QString execArgument(const QString& argument);
    // A text as a string value: "\" doubled and line breaks, tabs and carriage returns escaped.
    static QString escapedValue(const QString& text);
    // The inverse of `escapedValue`.
    static QString unescapedValue(const QString& value);

    // Writes (or rewrites) the entry and the icons of the copy at `bundle`; returns the entry's path.
    std::expected<QString, QString> write(const QString& bundle) const;

    // Removes, from both data folders, the entries that start a program inside one of `bundles`,
    // with the icons beside them. Returns the entries removed.
    QStringList removeFor(const QStringList& bundles) const;

    // The program an Exec= value starts: its first argument, read back as `execArgument` writes it
    // (a plain word is taken as it stands). Absent when the value starts with no argument or with
    // one that is not well formed.
    static std::optional<QString> execProgram(const QString& value);
    // The program an entry file starts, as its Exec names it; absent when there is no such file or
    // key, or when the program cannot be read from it.
    static std::optional<QString> programOf(const QString& entryPath);

private:
    std::expected<QString, QString> writeInto(const QString& dataFolder, const QString& bundle,
                                              const QByteArray& text) const;
    static void removeIcons(const QString& dataFolder);

    QString m_systemApplicationsFolder;
    QString m_systemDataFolder;
    QString m_userDataFolder;
};

} // namespace qv
