#pragma once

#include "MacMonitor/Sources/Install/MacLauncherEntry.h"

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

} // namespace qv::test
