/*
 * Stores the tray flag in one file-local boolean, true until setInTray changes it.
 */
#include "MacMonitor/Sources/Shell/MacTrayPresence.h"

namespace qv {

namespace {

bool trayShown = true;

} // namespace

bool MacTrayPresence::inTray() {
    return trayShown;
}

void MacTrayPresence::setInTray(bool inTray) {
    trayShown = inTray;
}

} // namespace qv
