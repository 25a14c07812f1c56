#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <filesystem>

namespace qv::test {

// Writes a file, creating its folders. Returns false when it could not be written.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray infoPlist(const QString& identifier, const QString& build,
                            const QString& executable = QStringLiteral("QuorvaleMonitor")) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>%1</string>"
                          "<key>CFBundleVersion</key><string>%2</string>"
                          "<key>CFBundleExecutable</key><string>%3</string>"
                          "</dict></plist>\n")
        .arg(identifier.toHtmlEscaped(), build.toHtmlEscaped(), executable.toHtmlEscaped())
        .toUtf8();
}

// A small bundle at `path`: Info.plist with the identifier and build, an executable file and a
// resource. Returns false when it could not be made.
inline bool makeBundle(const QString& path, const QString& identifier, const QString& build,
                       const QByteArray& marker = QByteArrayLiteral("marker")) {
    if (!writeFile(path + QStringLiteral("/Contents/Info.plist"), infoPlist(identifier, build)) ||
        !writeFile(path + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"),
                   QByteArrayLiteral("#!/bin/sh\n")) ||
        !writeFile(path + QStringLiteral("/Contents/Resources/marker.txt"), marker)) {
        return false;
    }
    return QFile::setPermissions(path + QStringLiteral("/Contents/MacOS/QuorvaleMonitor"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup);
}

// Every file and link below `path` by relative path, with its contents (a link as "-> target").
inline QMap<QString, QByteArray> treeContents(const QString& path) {
    QMap<QString, QByteArray> contents;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        const QString relative = QDir(path).relativeFilePath(entry);
        if (info.isSymLink()) {
            const auto target = std::filesystem::read_symlink(QFile::encodeName(entry).toStdString());
            contents.insert(relative, QByteArray("-> ") + QByteArray::fromStdString(target.string()));
        } else if (info.isFile()) {
            QFile file(entry);
            contents.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
    }
    return contents;
}

} // namespace qv::test
