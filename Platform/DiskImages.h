#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace qv {

// Attached disk images and the volumes they are mounted on.
class DiskImages {
public:
    virtual ~DiskImages() = default;

    struct Volume {
        QString mountPoint;
        bool readOnly = false;
    };

    // The volume that holds `path`; absent when it cannot be told.
    virtual std::optional<Volume> volumeOf(const QString& path) = 0;
    // Mount points of the attached disk images.
    virtual QSet<QString> mountPoints() = 0;
    // Detaches the disk image mounted at `mountPoint` and waits: the tool's exit status, -1 when it
    // could not be started.
    virtual int detach(const QString& mountPoint) = 0;
};

// Disk images as loop devices: the mount table (/proc/self/mountinfo) tells which volumes are loop
// devices with a backing file; detaching unmounts the volume and deletes the loop device with
// udisksctl, whose path is a setting.
class LoopDiskImages : public DiskImages {
public:
    explicit LoopDiskImages(QString udisksctl = QStringLiteral("/usr/bin/udisksctl"),
                            QString mountTable = QStringLiteral("/proc/self/mountinfo"),
                            QString sysBlock = QStringLiteral("/sys/block"));

    std::optional<Volume> volumeOf(const QString& path) override;
    QSet<QString> mountPoints() override;
    int detach(const QString& mountPoint) override;

    struct Mount {
        QString mountPoint;
        QString source;
        bool readOnly = false;
    };
    // The mounts listed in the mount table, mount points unescaped ("\040" is a space).
    QList<Mount> mounts() const;

private:
    QString m_udisksctl;
    QString m_mountTable;
    QString m_sysBlock;
};

} // namespace qv
