/*
 * Gives gtest, which finds PrintTo by argument-dependent lookup in namespace qv, a readable form
 * of MacDisplayState for failure messages: the kind's name, then a token cause when there is one,
 * then the quoted place with the reading time and server state when present.
 */
#pragma once

#include "MacMonitor/Sources/Display/MacDisplayState.h"

#include <ostream>

namespace qv {

// Readable test failure messages for display states: the case, then its place and reading time.
inline void PrintTo(const MacDisplayState& state, std::ostream* out) {
    // Indexed by the kind's underlying value, so this list must follow the order of the Kind
    // enumerators.
    static const char* const names[] = {"firstCheck",        "checked",   "away",     "placeUnsure",
                                        "notSetUp",          "settingUp", "removing", "waitingForYes",
                                        "waitingForNetwork", "paused",    "removed",  "unavailable",
                                        "tokenUnreadable"};
    *out << names[static_cast<int>(state.kind())];
    if (const auto cause = state.tokenCause()) {
        // Same rule: the index is the cause's underlying value.
        static const char* const causes[] = {"locked", "notAnswering", "other"};
        *out << '(' << causes[static_cast<int>(*cause)] << ')';
    }
    if (const auto place = state.place()) {
        *out << "(\"" << place->toStdString() << '"';
        if (const auto at = state.at()) {
            *out << ", " << at->time_since_epoch().count() << " ms, "
                 << static_cast<int>(state.reading()->serverState());
        }
        *out << ')';
    }
}

} // namespace qv
