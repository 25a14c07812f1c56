#include "Tests/Support/PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace qv::test {

namespace {

const QString kTmp = QStringLiteral("/tmp");

bool isInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

QStringList PrivateMounts::keptFolders(const QStringList& needed) {
    QStringList below;
    for (const QString& folder : needed) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty() && real != kTmp && isInside(real, kTmp) && QFileInfo(real).isDir()) {
            below.append(real);
        }
    }
    // Shorter paths first, so a folder inside one already kept is seen to be.
    std::sort(below.begin(), below.end(), [](const QString& a, const QString& b) {
        return a.size() < b.size() || (a.size() == b.size() && a < b);
    });
    QStringList kept;
    for (const QString& folder : below) {
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const QString& outer) { return isInside(folder, outer); })) {
            kept.append(folder);
        }
    }
    return kept;
}

std::optional<QByteArray> PrivateMounts::passwordDatabaseWithHome(const QString& home) {
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray replaced;
    bool found = false;
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        QList<QByteArray> fields = line.split(':');
        if (fields.size() == 7 && fields[2] == QByteArray::number(::getuid())) {
            fields[5] = QFile::encodeName(home);
            found = true;
        }
        if (!line.isEmpty()) {
            replaced += fields.join(':') + '\n';
        }
    }
    return found ? std::optional(replaced) : std::nullopt;
}

QByteArray PrivateMounts::commands(const QStringList& needed, const QString& passwd) {
    // A tmpfs of mode 0755 is made on /opt, the kept folders are bound into it at their places below
    // /tmp (the folders between them made by root, mode 0755), and the whole is moved onto /tmp.
    QByteArray script = "mount -t tmpfs -o mode=0755 qv-private-tmp /opt || exit 96\n";
    for (const QString& folder : keptFolders(needed)) {
        const QByteArray inside = shellQuoted(QStringLiteral("/opt") + folder.mid(kTmp.size()));
        script +=
            "mkdir -p " + inside + " && mount --bind " + shellQuoted(folder) + ' ' + inside + " || exit 96\n";
    }
    script += "mount --move /opt /tmp || exit 96\n";
    script += "mount -t tmpfs -o ro qv-system-applications /opt || exit 97\n";
    script += "mount --bind " + shellQuoted(passwd) + " /etc/passwd || exit 98\n";
    return script;
}

QByteArray PrivateMounts::shellQuoted(const QString& text) {
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace qv::test
