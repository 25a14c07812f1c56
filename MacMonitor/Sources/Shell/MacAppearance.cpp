/*
 * Keeps the application's palette in line with the colour-scheme preference. start snapshots the
 * platform palette before anything changes it, connects to the scheme's change signal, starts the
 * scheme, and applies once. apply works out the wanted palette from the preference and that
 * snapshot, and sets it only when it differs. paletteFor keeps the platform palette whenever it
 * already matches the preference, and otherwise uses the built-in light or dark palette.
 */
#include "MacMonitor/Sources/Shell/MacAppearance.h"

#include <QApplication>
#include <QStyle>

namespace qv {

MacAppearance::MacAppearance(std::shared_ptr<ColorScheme> scheme, QObject* parent)
    : QObject(parent)
    , m_scheme(std::move(scheme)) {
}

void MacAppearance::start() {
    // Captured before the first apply, so later decisions compare against the platform's own
    // palette, not one set here. The connection is made before start so that a change signalled
    // during start is not missed.
    m_platform = QApplication::palette();
    connect(m_scheme.get(), &ColorScheme::changed, this, &MacAppearance::apply);
    m_scheme->start();
    apply();
}

void MacAppearance::apply() {
    const QPalette wanted = paletteFor(m_scheme->preference(), m_platform);
    // Setting the palette only when it differs avoids a palette change on every widget when
    // nothing changes.
    if (wanted != QApplication::palette()) {
        QApplication::setPalette(wanted);
    }
}

bool MacAppearance::isDark(const QPalette& palette) {
    // A window colour with lightness below 128 on the 0–255 scale counts as dark. For example,
    // 45,45,45 is dark and 239,239,239 is light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

QPalette MacAppearance::paletteFor(ColorScheme::Preference preference, const QPalette& platform) {
    switch (preference) {
    case ColorScheme::Preference::dark:
        return isDark(platform) ? platform : darkPalette();
    case ColorScheme::Preference::light:
        return isDark(platform) ? lightPalette() : platform;
    // With no stated preference, the platform palette is returned unchanged.
    case ColorScheme::Preference::none:
        break;
    }
    return platform;
}

QPalette MacAppearance::lightPalette() {
    // The style's standard palette is used if it is light. Otherwise a fixed light palette is
    // built below.
    if (auto* style = QApplication::style()) {
        QPalette palette = style->standardPalette();
        if (!isDark(palette)) {
            return palette;
        }
    }
    const QColor window(239, 239, 239);
    QPalette palette(QColor(Qt::black), window, Qt::white, QColor(160, 160, 160), QColor(160, 160, 160),
                     QColor(Qt::black), Qt::white);
    palette.setColor(QPalette::Highlight, QColor(48, 140, 198));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

QPalette MacAppearance::darkPalette() {
    const QColor window(45, 45, 45);
    const QColor text(230, 230, 230);
    const QColor disabledText(127, 127, 127);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(55, 55, 55));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(255, 80, 80));
    palette.setColor(QPalette::Light, QColor(75, 75, 75));
    palette.setColor(QPalette::Midlight, QColor(62, 62, 62));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(25, 25, 25));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 10));
    palette.setColor(QPalette::Link, QColor(100, 170, 255));
    palette.setColor(QPalette::LinkVisited, QColor(170, 130, 255));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Disabled text roles get a mid-grey, so disabled controls still differ from enabled ones on
    // the dark background.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return palette;
}

} // namespace qv
