#pragma once

namespace qv {

// The judgement of one reading, as the menu-bar icon and the display words show it. Never stored or
// sent.
enum class ConnectionSlotState {
    good,
    slow,
    down,
};

} // namespace qv
