/*
 * Checks the application icon loaded from the built bundle. It must offer each listed size, be
 * drawn rather than blank at 16 px, and come back null for a missing bundle. A window header made
 * while it is the application's window icon must show the same 48 px image.
 */
#include "MacMonitor/Sources/Shell/MacAppIcon.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>

#include <memory>

namespace qv {
namespace {

TEST(AppIcon, TheBuiltBundleCarriesTheIconAtEverySizeAndWindowHeadersShowIt) {
    const QIcon icon = MacAppIcon::fromBundle(QStringLiteral(QV_BUNDLE_DIR));
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    }
    // Drawn, not blank: the middle of the tile is opaque at the smallest size.
    const QImage small = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(small.size(), QSize(16, 16));
    // The centre pixel of the 16 px image must be fully opaque.
    EXPECT_EQ(qAlpha(small.pixel(8, 8)), 255);
    EXPECT_TRUE(MacAppIcon::fromBundle(QStringLiteral("/nowhere/X.app")).isNull());

    const QIcon before = QApplication::windowIcon();
    // The guard puts back the previous window icon even when a failed ASSERT returns early.
    const auto restore = qScopeGuard([&] { QApplication::setWindowIcon(before); });
    QApplication::setWindowIcon(icon);
    const std::unique_ptr<QLabel> header(MacViewStyle::appIcon(QStringLiteral("icon"), 48));
    ASSERT_FALSE(header->pixmap().isNull());
    EXPECT_EQ(header->pixmap().toImage(), icon.pixmap(48, 48).toImage());
}

} // namespace
} // namespace qv
