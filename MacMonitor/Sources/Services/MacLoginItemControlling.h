#pragma once

#include "MacMonitor/Sources/Services/MacAppService.h"

#include <QString>

#include <expected>

namespace qv {

// Start at login as the controller sees it: the login agent, the old login item it replaces, and
// turning it on or off.
class MacLoginItemControlling {
public:
    virtual ~MacLoginItemControlling() = default;

    virtual MacAppService& agent() = 0;
    virtual MacAppService& legacy() = 0;
    // Failures carry a description fit to show the person.
    virtual std::expected<void, QString> setOn(bool on) = 0;
};

} // namespace qv
