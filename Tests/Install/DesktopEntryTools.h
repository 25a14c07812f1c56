#pragma once

#include "MacMonitor/Sources/Install/MacLauncherEntry.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::test {

// The words of an Exec= value as a launcher reads them: the string value's escapes first, then
// the arguments, each plain or in double quotes with '"', '`', '$' and '\' escaped, "%%" as "%".
inline QStringList execWords(const QString& value) {
    const QString text = MacLauncherEntry::unescapedValue(value);
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'\\' && i + 1 < text.size()) {
                word += text.at(++i);
            } else if (c == u'"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == u' ') {
            if (inWord) {
                words << word;
            }
            word.clear();
            inWord = false;
            continue;
        } else if (c == u'"') {
            quoted = true;
        } else {
            word += c;
        }
        if (c == u'%' && i + 1 < text.size() && text.at(i + 1) == u'%') {
            ++i;
        }
        inWord = true;
    }
    if (inWord) {
        words << word;
    }
    return words;
}

// What desktop-file-validate reports about an entry other than hints: empty when it passes.
// Absent when the tool is not installed.
inline std::optional<QString> validateDesktopEntry(const QString& path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty()) {
        return std::nullopt;
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(tool, {path});
    if (!run.waitForFinished(30000)) {
        return QStringLiteral("desktop-file-validate did not finish");
    }
    QStringList faults;
    for (const QString& line : QString::fromUtf8(run.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QStringLiteral(": hint: "))) {
            faults << line;
        }
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        faults << QStringLiteral("exit status %1").arg(run.exitCode());
    }
    return faults.join(u'\n');
}

// Starts an entry the way the desktop does (GLib's launcher, `gio launch`); true when it started.
// Absent when gio is not installed.
inline std::optional<bool> launchDesktopEntry(const QString& path) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (tool.isEmpty()) {
        return std::nullopt;
    }
    QProcess run;
    run.start(tool, {QStringLiteral("launch"), path});
    return run.waitForFinished(30000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

// What the desktops' own libraries make of an installed entry: GLib's launcher (GNOME's and most
// others') and garcon with Xfce's applications menu, asked through Python's GObject bindings.
struct DesktopMenus {
    // Why the libraries could not be asked (a component is not installed); empty when they were.
    QString unavailable;
    // Set when the check itself failed: what it printed.
    QString failure;
    bool glibFound = false;
    QString glibFile;
    bool glibShown = false;
    QStringList glibArguments;
    bool xfceFound = false;
    // The submenus that hold the item, from the top, joined by "/".
    QString xfceMenu;
    bool xfceShown = false;
    QStringList xfceArguments;
};

// Looks the entry `desktopId` up as a desktop session whose person's data folder is
// `userDataFolder` and whose system data folders are `dataFolders` would, with Xfce's menu.
inline DesktopMenus desktopMenus(const QString& desktopId, const QString& userDataFolder,
                                 const QStringList& dataFolders, const QString& configHome) {
    DesktopMenus menus;
    QStringList pythons{QStringLiteral("/usr/bin/python3")};
    if (const QString found = QStandardPaths::findExecutable(QStringLiteral("python3")); !found.isEmpty()) {
        pythons << found;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), userDataFolder);
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), dataFolders.join(u':'));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    environment.remove(QStringLiteral("XDG_MENU_PREFIX"));
    environment.remove(QStringLiteral("PYTHONPATH"));
    menus.unavailable = QStringLiteral("python3 is not installed");
    for (const QString& python : pythons) {
        if (!QFile::exists(python)) {
            continue;
        }
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(python, {QStringLiteral(QV_DESKTOP_MENUS_CHECK), desktopId});
        if (!run.waitForFinished(60000) || run.exitStatus() != QProcess::NormalExit) {
            run.kill();
            run.waitForFinished();
            menus.failure = python + QStringLiteral(": the check did not end");
            return menus;
        }
        const QString errors = QString::fromUtf8(run.readAllStandardError()).trimmed();
        if (run.exitCode() == 77) {
            menus.unavailable = errors;
            continue;
        }
        menus.unavailable.clear();
        const QByteArray output = run.readAllStandardOutput();
        const QJsonObject facts = QJsonDocument::fromJson(output).object();
        if (run.exitCode() != 0 || facts.isEmpty()) {
            menus.failure = python + QStringLiteral(": ") + errors + u'\n' + QString::fromUtf8(output);
            return menus;
        }
        const auto words = [](const QJsonValue& value) {
            QStringList list;
            for (const QJsonValue& word : value.toArray()) {
                list << word.toString();
            }
            return list;
        };
        const QJsonObject glib = facts.value(QStringLiteral("glib")).toObject();
        menus.glibFound = glib.value(QStringLiteral("found")).toBool();
        menus.glibFile = glib.value(QStringLiteral("file")).toString();
        menus.glibShown = glib.value(QStringLiteral("shown")).toBool();
        menus.glibArguments = words(glib.value(QStringLiteral("argv")));
        const QJsonObject xfce = facts.value(QStringLiteral("xfce")).toObject();
        menus.xfceFound = xfce.value(QStringLiteral("found")).toBool();
        menus.xfceMenu = xfce.value(QStringLiteral("menu")).toString();
        menus.xfceShown = xfce.value(QStringLiteral("shown")).toBool();
        menus.xfceArguments = words(xfce.value(QStringLiteral("argv")));
        return menus;
    }
    return menus;
}

} // namespace qv::test
