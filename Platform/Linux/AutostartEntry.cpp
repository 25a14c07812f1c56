/*
 * Reads and removes a desktop autostart entry at a fixed path. `inUserFolder` builds the path in
 * the person's autostart folder, `isEnabled` scans the entry's text for the keys that switch it
 * off, and `remove` deletes the entry.
 */
#include "Platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qv {

namespace {

// Entries are small; a larger file is read only this far.
constexpr qint64 readLimit = 65536;

} // namespace

AutostartEntry::AutostartEntry(QString path)
    : m_path(std::move(path)) {
}

QString AutostartEntry::inUserFolder(const QString& fileName) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored, and the folder falls back to ~/.config.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/autostart/") + fileName;
}

bool AutostartEntry::isEnabled() const {
    QFile file(m_path);
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QString text = QString::fromUtf8(file.read(readLimit));
    bool inMainGroup = false;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        // Only keys inside the [Desktop Entry] group count; the same key in any other group is
        // skipped, and so are lines before the first group.
        if (line.startsWith(u'[')) {
            inMainGroup = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == u"Hidden" && value == u"true") {
            return false;
        }
        if (key == u"X-GNOME-Autostart-enabled" && value == u"false") {
            return false;
        }
    }
    // A file with neither key switching it off, an empty file included, counts as enabled.
    return true;
}

std::expected<void, QString> AutostartEntry::remove() const {
    QFile file(m_path);
    // A dangling link does not count as existing, so links are checked separately and removed too;
    // nothing at the path at all is a success.
    if (!QFileInfo(m_path).exists() && !QFileInfo(m_path).isSymLink()) {
        return {};
    }
    if (!file.remove()) {
        return std::unexpected(file.errorString());
    }
    return {};
}

} // namespace qv
