/*
 * Names the application and gives it a window icon, both taken from the running bundle.
 * applyToApplication reads the name and identifier from the bundle's Info dictionary, falling back
 * to the install plan's values. It then asks fromBundle for the icon, which gathers one PNG from
 * each size folder of the bundle's icon theme.
 */
#include "MacMonitor/Sources/Shell/MacAppIcon.h"

#include "MacMonitor/Sources/Install/MacInstallPlan.h"
#include "MacMonitor/Sources/Install/MacLauncherEntry.h"
#include "Platform/MainBundle.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace qv {

QIcon MacAppIcon::fromBundle(const QString& bundle) {
    QIcon icon;
    const QString theme = MacLauncherEntry::bundleIconFolder(bundle);
    const QString fileName = MacLauncherEntry::iconName() + QStringLiteral(".png");
    // Each subfolder of the theme folder counts as one size. A folder that lacks the icon file is
    // skipped, so a missing or empty theme yields a null icon.
    for (const QString& size : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = theme + u'/' + size + QStringLiteral("/apps/") + fileName;
        if (QFileInfo(file).isFile()) {
            icon.addFile(file);
        }
    }
    return icon;
}

void MacAppIcon::applyToApplication() {
    const InfoDictionary& info = MainBundle::infoDictionary();
    QString name = info.text(QStringLiteral("CFBundleName")).value_or(QString());
    if (name.isEmpty()) {
        // When the bundle gives no name, the app's file name without its last four characters is
        // used.
        name = MacInstallPlan::appFileName().chopped(4);
    }
    // The tray item's title and id are the application's name.
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setApplicationDisplayName(name);
    QGuiApplication::setDesktopFileName(
        info.text(QStringLiteral("CFBundleIdentifier")).value_or(MacInstallPlan::appBundleID()));
    if (const auto bundle = MainBundle::path()) {
        // A null icon leaves whatever window icon was already set.
        if (const QIcon icon = fromBundle(*bundle); !icon.isNull()) {
            QApplication::setWindowIcon(icon);
        }
    }
}

} // namespace qv
