#pragma once

#include <QString>
#include <QStringList>

namespace qv {

// The marks a browser leaves on downloaded files (the freedesktop.org extended attributes
// "user.xdg.origin.url" and "user.xdg.referrer.url").
class DownloadMarks {
public:
    static QStringList names();

    // Removes the marks from `path` and every item below it, without following symbolic links.
    // Failures are ignored.
    static void clear(const QString& path);
};

} // namespace qv
