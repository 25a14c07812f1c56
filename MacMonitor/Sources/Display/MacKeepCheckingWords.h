#pragma once

#include <QStringList>

namespace qv {

// The words about what keeps the checks running, shown in the menu and the setup window.
class MacKeepCheckingWords {
public:
    MacKeepCheckingWords() = delete;

    // Power, the lid (only for a computer that has one) and the screen, in this order.
    static QStringList lines(bool hasLid);
};

} // namespace qv
