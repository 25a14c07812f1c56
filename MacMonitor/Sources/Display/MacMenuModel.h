#pragma once

#include "Core/Monitoring/Records/MonitorTime.h"
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"
#include "MacMonitor/Sources/Display/MacDisplayState.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace qv {

class InfoDictionary;
struct MacDisplayInputs;

// What the menu shows, as one value: the display state and the controller's values the menu reads,
// with the lines worked out from them. Every derived value but `detailLine` is absent (or false)
// unless a device is registered.
struct MacMenuModel {
    // Info.plist key of the application's download page, the update link of last resort.
    static const QString downloadPageKey;

    MacDisplayState state;
    int savedReadings = 0;
    std::optional<QString> message;
    bool loginItemOn = false;
    bool loginItemNeedsApproval = false;
    bool isRegistered = false;
    std::optional<MonitorUpdateInfo> update;
    bool onBattery = false;
    bool hasLid = false;
    std::optional<Date> sleptFrom;
    std::optional<Date> sleptTo;

    // The model of the controller and engine values in `inputs`.
    static MacMenuModel of(const MacDisplayInputs& inputs);

    // On battery while monitoring is meant to run (any state but not set up, paused, removed and
    // unavailable).
    std::optional<QString> cautionLine() const;
    // The sleep to tell about, from and to in short local times; only when both ends are known.
    std::optional<QString> sleepLine() const;
    // Update advice that asks for an update (available or required).
    std::optional<QString> updateLine() const;
    // Where to get the update the advice asks for: the advice's https link, else the application's
    // download page.
    std::optional<QUrl> updateURL() const;
    std::optional<QUrl> updateURL(const std::optional<QUrl>& downloadPage) const;
    // The message when there is one; else a hint that belongs to the state.
    std::optional<QString> detailLine() const;
    // Whether monitoring runs (or is about to), so the person can pause it.
    bool showsPause() const;

    // The download page of the running bundle's Info.plist, read once.
    static const std::optional<QUrl>& downloadPage();
    // The download page in `info`: an https address with a host, else absent.
    static std::optional<QUrl> downloadPage(const InfoDictionary& info);

    bool operator==(const MacMenuModel&) const = default;
};

} // namespace qv
