/*
 * Builds the keep-checking lines: power first, the lid line only when the computer has one, then
 * the screen.
 */
#include "MacMonitor/Sources/Display/MacKeepCheckingWords.h"

#include "MacMonitor/Sources/Display/MacText.h"

namespace qv {

QStringList MacKeepCheckingWords::lines(bool hasLid) {
    QStringList lines{MacText::text("keep.power")};
    if (hasLid) {
        lines.append(MacText::text("keep.lid"));
    }
    lines.append(MacText::text("keep.screen"));
    return lines;
}

} // namespace qv
