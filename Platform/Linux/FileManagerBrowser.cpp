/*
 * Asks the desktop's file manager over D-Bus to reveal a file or open a folder. When that cannot
 * be done, it opens the folder's URL through a fallback opener, which is xdg-open unless another
 * opener is given. showItem and showFolder both go through call, which sends the FileManager1
 * request asynchronously with a ten-second reply limit. If the bus is not connected, or the reply
 * is an error or times out, the fallback gets the folder's URL instead.
 */
#include "Platform/FileBrowser.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>

namespace qv {

namespace {

// The file manager may be started on demand by the bus; give it time to come up.
constexpr int fileManagerLimitMs = 10000;

} // namespace

// An empty opener is replaced by openWithDesktop, so m_fallback can always be called.
FileManagerBrowser::FileManagerBrowser(QDBusConnection bus, Opener fallback)
    : m_bus(std::move(bus))
    , m_fallback(fallback ? std::move(fallback) : Opener(&FileManagerBrowser::openWithDesktop)) {
}

void FileManagerBrowser::openWithDesktop(const QUrl& url) {
    // The URL is one argument of its own; no shell sees it.
    QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void FileManagerBrowser::showItem(const QString& path) {
    // The parent folder is what the fallback opens when the file manager cannot select the item
    // itself.
    call(QStringLiteral("ShowItems"), path, QFileInfo(path).absolutePath());
}

void FileManagerBrowser::showFolder(const QString& path) {
    call(QStringLiteral("ShowFolders"), path, path);
}

void FileManagerBrowser::call(const QString& method, const QString& path, const QString& folder) {
    const QUrl folderUrl = QUrl::fromLocalFile(folder);
    if (!m_bus.isConnected()) {
        m_fallback(folderUrl);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    // The arguments are a list holding one file URL, then an empty startup id string.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, fileManagerLimitMs));
    // The handler captures a copy of the fallback and the URL, so it does not reach back into this
    // object. The watcher deletes itself once the reply or the timeout has arrived.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = m_fallback, folderUrl](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) {
                             fallback(folderUrl);
                         }
                         finished->deleteLater();
                     });
}

} // namespace qv
