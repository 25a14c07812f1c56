#pragma once

#include "Platform/ColorScheme.h"

#include <QPalette>

#include <memory>

namespace qv {

// The application's palette follows the desktop's colour scheme: dark windows when the person
// prefers dark, light ones when they prefer light, and the platform's own palette when the desktop
// states no choice (or already matches it). Applied to the whole application at once, and again at
// every change. Main thread only.
class MacAppearance : public QObject {
    Q_OBJECT

public:
    explicit MacAppearance(std::shared_ptr<ColorScheme> scheme, QObject* parent = nullptr);

    // Remembers the platform's palette, asks the desktop and follows it from then on.
    void start();

    // The palettes used when the platform's own does not match the preference.
    static QPalette darkPalette();
    static QPalette lightPalette();
    // Whether `palette` draws dark windows.
    static bool isDark(const QPalette& palette);
    // The palette for `preference`, given the platform's own.
    static QPalette paletteFor(ColorScheme::Preference preference, const QPalette& platform);

private:
    void apply();

    std::shared_ptr<ColorScheme> m_scheme;
    QPalette m_platform;
};

} // namespace qv
