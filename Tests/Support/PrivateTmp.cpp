#include "Tests/Support/PrivateTmp.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qv::test {

namespace {

const QString kTmp = QStringLiteral("/tmp");

bool isInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

QStringList PrivateTmp::keptFolders(const QStringList& needed) {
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

QByteArray PrivateTmp::commands(const QStringList& needed, int failureStatus) {
    const QByteArray fail = " || exit " + QByteArray::number(failureStatus) + '\n';
    // A tmpfs of mode 0755 is made on /opt, the kept folders are bound into it at their places below
    // /tmp (the folders between them made by root, mode 0755), and the whole is moved onto /tmp.
    QByteArray script = "mount -t tmpfs -o mode=0755 qv-private-tmp /opt" + fail;
    for (const QString& folder : keptFolders(needed)) {
        const QByteArray inside = shellQuoted(QStringLiteral("/opt") + folder.mid(kTmp.size()));
        script += "mkdir -p " + inside + " && mount --bind " + shellQuoted(folder) + ' ' + inside + fail;
    }
    script += "mount --move /opt /tmp" + fail;
    return script;
}

QByteArray PrivateTmp::shellQuoted(const QString& text) {
    QByteArray quoted = text.toUtf8();
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

} // namespace qv::test
