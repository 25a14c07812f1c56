/*
 * Reads a mountinfo-style mount table into mount point, source and read-only entries, and answers
 * three questions from it: which mount holds a path, which mounts come from file-backed loop
 * devices, and how to take one of those away. Every query rereads the table, so each answer
 * reflects mounts made or removed since the last one. Mount points are compared in standardized
 * form, so detach expects the form that mountPoints and volumeOf return. Detaching runs udisksctl
 * twice, unmount then loop-delete, and blocks until each run ends.
 */
#include "Platform/DiskImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace qv {

namespace {

// Undoes the mount table's octal escapes of space, tab, line break and backslash.
QString unescape(const QByteArray& field) {
    // An escape is a backslash and exactly three octal digits, so the field "a\040b" becomes "a
    // b"; a backslash not followed by three valid digits is copied as it is.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value >= 0 && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

// Cleans the path and drops a trailing slash but keeps "/" itself, so "/mnt/a/" and "/mnt/a"
// compare equal.
QString standardized(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return clean.size() > 1 && clean.endsWith(u'/') ? clean.chopped(1) : clean;
}

} // namespace

LoopDiskImages::LoopDiskImages(QString udisksctl, QString mountTable, QString sysBlock)
    : m_udisksctl(std::move(udisksctl))
    , m_mountTable(std::move(mountTable))
    , m_sysBlock(std::move(sysBlock)) {
}

QList<LoopDiskImages::Mount> LoopDiskImages::mounts() const {
    QList<Mount> mounts;
    QFile table(m_mountTable);
    if (!table.open(QIODevice::ReadOnly)) {
        return mounts;
    }
    // "id parent major:minor root mount-point options [optional fields] - type source super-options"
    const QList<QByteArray> lines = table.read(4 * 1024 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        // Optional fields start at index 6, hence the separator bound. In "36 35 98:0 / /mnt
        // rw,noatime shared:1 - ext4 /dev/loop0 rw" the separator is field 7, so the source is
        // field 9. At most 4 MiB of the table is read.
        if (fields.size() < 6 || separator < 6 || separator + 2 >= fields.size()) {
            continue;
        }
        const QList<QByteArray> options = fields[5].split(',');
        mounts.append({unescape(fields[4]), unescape(fields[separator + 2]), options.contains("ro")});
    }
    return mounts;
}

std::optional<DiskImages::Volume> LoopDiskImages::volumeOf(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        return std::nullopt;
    }
    std::optional<Mount> best;
    for (const Mount& mount : mounts()) {
        const QString point = standardized(mount.mountPoint);
        // Adding "/" keeps "/mnt/ab" from counting as inside "/mnt/a"; "/" holds every path, so
        // any canonical path finds at least the root mount when it is listed.
        const bool holds = point == u"/" || canonical == point || canonical.startsWith(point + u'/');
        // The last of equally long matches is the one on top.
        if (holds && (!best || point.size() >= standardized(best->mountPoint).size())) {
            best = mount;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return Volume{standardized(best->mountPoint), best->readOnly};
}

QSet<QString> LoopDiskImages::mountPoints() {
    QSet<QString> points;
    for (const Mount& mount : mounts()) {
        if (!mount.source.startsWith(u"/dev/loop")) {
            continue;
        }
        const QString device = QFileInfo(mount.source).fileName();
        if (QFileInfo::exists(m_sysBlock + u'/' + device + QStringLiteral("/loop/backing_file"))) {
            points.insert(standardized(mount.mountPoint));
        }
    }
    return points;
}

// Returns 1 when no loop device is mounted at the point, -1 when the tool cannot start or does not
// exit normally, otherwise the exit code of the first failing step, or 0.
int LoopDiskImages::detach(const QString& mountPoint) {
    QString device;
    for (const Mount& mount : mounts()) {
        if (standardized(mount.mountPoint) == mountPoint && mount.source.startsWith(u"/dev/loop")) {
            device = mount.source;
        }
    }
    if (device.isEmpty()) {
        return 1;
    }
    for (const QString& step : {QStringLiteral("unmount"), QStringLiteral("loop-delete")}) {
        QProcess tool;
        tool.setStandardInputFile(QProcess::nullDevice());
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.setStandardErrorFile(QProcess::nullDevice());
        tool.start(m_udisksctl,
                   {step, QStringLiteral("-b"), device, QStringLiteral("--no-user-interaction")});
        if (!tool.waitForStarted(-1)) {
            return -1;
        }
        tool.waitForFinished(-1);
        const int status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

} // namespace qv
