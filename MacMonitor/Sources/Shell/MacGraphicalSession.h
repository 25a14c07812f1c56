#pragma once

#include <QString>

namespace qv {

// The application needs a display. Started without one (from a text console, over ssh, by a
// service), it says so in one line on standard error and ends with status 1, rather than let the
// toolkit abort with its own advice to reinstall.
class MacGraphicalSession {
public:
    MacGraphicalSession() = delete;

    // The line written when no display can be opened.
    static QString missingLine();

    // Whether `platform` (the toolkit's platform choice, empty for its default) and the display
    // variables leave any display to open. Platforms that need none (offscreen, minimal, vnc) do.
    static bool mayHaveDisplay(const QString& platform, const QString& x11Display,
                               const QString& waylandDisplay);

    // Before the application object is made: leaves at once when the environment names no display,
    // and otherwise catches the toolkit's fatal failure to open one until `displayOpened`.
    static void requireDisplay();
    // After the application object is made: the toolkit's messages go where they went before,
    // those held back meanwhile first.
    static void displayOpened();
};

} // namespace qv
