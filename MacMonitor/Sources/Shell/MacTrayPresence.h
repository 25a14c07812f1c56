#pragma once

namespace qv {

// Whether the application shows its mark in the desktop's tray, or (no tray host) its panel in a
// window of its own. Texts that tell the person where to find the application read it. Set by the
// tray's owner at start and whenever a tray host comes or goes; true until then. Main thread only.
class MacTrayPresence {
public:
    MacTrayPresence() = delete;

    static bool inTray();
    static void setInTray(bool inTray);
};

} // namespace qv
