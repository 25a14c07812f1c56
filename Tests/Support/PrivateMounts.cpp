#include "Tests/Support/PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace qv::test {

namespace {

const QString kTmp = QStringLiteral("/tmp");
const QString kOpt = QStringLiteral("/opt");
// Where a folder kept from below /opt is seen inside, in the private /tmp.
const QString kFromOpt = QStringLiteral("/tmp/qv-opt");

bool isInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}

bool isBelow(const QString& path, const QString& folder) {
    return path != folder && isInside(path, folder);
}

// The real paths of the folders among `folders` that lie below one of `tops`.
QStringList realFoldersBelow(const QStringList& folders, const QStringList& tops) {
    QStringList below;
    for (const QString& folder : folders) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (!real.isEmpty() && QFileInfo(real).isDir() &&
            std::any_of(tops.begin(), tops.end(), [&](const QString& top) { return isBelow(real, top); })) {
            below.append(real);
        }
    }
    return below;
}

} // namespace

QString PrivateMounts::seenAs(const QString& path) {
    const QFileInfo info(path);
    QString real = info.canonicalFilePath();
    if (real.isEmpty()) {
        real = QDir::cleanPath(info.absoluteFilePath());
    }
    return isBelow(real, kOpt) ? kFromOpt + real.mid(kOpt.size()) : real;
}

QStringList PrivateMounts::keptFolders(const QStringList& needed) {
    QStringList below = realFoldersBelow(needed, {kTmp, kOpt});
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

QByteArray PrivateMounts::commands(const QStringList& needed, const QString& passwd,
                                   const QStringList& inOpt) {
    const QStringList kept = keptFolders(needed);
    const QStringList shownInOpt = realFoldersBelow(inOpt, {kOpt});
    // Folders below /opt are bound from a descriptor of the machine's /opt, opened before anything
    // covers it and closed before the shell goes on.
    const bool fromOpt =
        !shownInOpt.isEmpty() ||
        std::any_of(kept.begin(), kept.end(), [](const QString& folder) { return isBelow(folder, kOpt); });
    const auto bindFrom = [](const QString& folder) -> QByteArray {
        if (isBelow(folder, kOpt)) {
            return "mount --no-canonicalize --bind " +
                   shellQuoted(QStringLiteral("/proc/self/fd/3") + folder.mid(kOpt.size()));
        }
        return "mount --bind " + shellQuoted(folder);
    };

    QByteArray script = fromOpt ? "exec 3</opt\n" : "";
    // A tmpfs of mode 0755 is made on /opt, the kept folders are bound into it at the places below
    // /tmp where they are seen (the folders between them made by root, mode 0755), and the whole is
    // moved onto /tmp.
    script += "mount -t tmpfs -o mode=0755 qv-private-tmp /opt || exit 96\n";
    for (const QString& folder : kept) {
        const QByteArray inside = shellQuoted(kOpt + seenAs(folder).mid(kTmp.size()));
        script += "mkdir -p " + inside + " && " + bindFrom(folder) + ' ' + inside + " || exit 96\n";
    }
    script += "mount --move /opt /tmp || exit 96\n";
    // The Applications folder for every user: read-only, with nothing in it but `inOpt`.
    script += "mount -t tmpfs qv-system-applications /opt || exit 97\n";
    for (const QString& folder : shownInOpt) {
        const QByteArray at = shellQuoted(folder);
        script += "mkdir -p " + at + " && " + bindFrom(folder) + ' ' + at + " && mount -o remount,bind,ro " +
                  at + " || exit 97\n";
    }
    script += "mount -o remount,ro /opt || exit 97\n";
    if (fromOpt) {
        script += "exec 3<&-\n";
    }
    script += "mount --bind " + shellQuoted(passwd) + " /etc/passwd || exit 98\n";
    return script;
}

QByteArray PrivateMounts::shellQuoted(const QString& text) {
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace qv::test
