#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace qv {

// The desktop's file browser. Both calls return at once; the browser opens on its own time, and a
// browser that cannot be reached is not reported.
class FileBrowser {
public:
    virtual ~FileBrowser() = default;

    // Opens a browser window on the folder holding `path`, with that item selected.
    virtual void showItem(const QString& path) = 0;
    // Opens a browser window on the folder `path`, with nothing selected.
    virtual void showFolder(const QString& path) = 0;
};

// The file manager of the session through its freedesktop interface (org.freedesktop.FileManager1,
// ShowItems and ShowFolders). When no file manager answers, the folder is opened with the
// desktop's handler for folders instead (the item itself then is not selected).
class FileManagerBrowser : public FileBrowser {
public:
    // Opens a URL with the desktop's default handler; by default "xdg-open", started detached.
    using Opener = std::function<void(const QUrl&)>;

    explicit FileManagerBrowser(QDBusConnection bus = QDBusConnection::sessionBus(), Opener fallback = {});

    void showItem(const QString& path) override;
    void showFolder(const QString& path) override;

    static void openWithDesktop(const QUrl& url);

private:
    void call(const QString& method, const QString& path, const QString& folder);

    QDBusConnection m_bus;
    Opener m_fallback;
};

} // namespace qv
