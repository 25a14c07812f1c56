#pragma once

#include "Core/Monitoring/Engine/MonitorEngineTypes.h"
#include "Core/Monitoring/Records/MonitorReading.h"
#include "Core/Monitoring/Records/MonitorTime.h"
#include "Core/Monitoring/Records/MonitorUpdateInfo.h"

#include <QString>

#include <optional>

namespace qv {

class MonitorEngine;

// A plain snapshot of what the display model reads from the controller and its engine, so the
// display state, the menu model and the status words can be worked out (and tested) without them.
struct MacDisplayInputs {
    // The longer command under way.
    enum class Activity { none, settingUp, removing };

    // The engine's published values that the display reads.
    struct Engine {
        MonitorEnginePhase phase = MonitorEnginePhase::idle();
        bool isAway = false;
        bool isPlaceUnsure = false;
        bool waitingForConfirmation = false;
        std::optional<Date> lastReadingAt;
        std::optional<MonitorReading> lastReading;
        int savedReadingCount = 0;
        std::optional<MonitorUpdateInfo> update;

        // The engine's current published values.
        static Engine of(const MonitorEngine& engine);
    };

    Activity activity = Activity::none;
    // A device token is stored.
    bool hasToken = false;
    // The token store cannot be read now (a locked keyring, one that does not answer): the computer
    // counts as paired. Why, when it cannot.
    bool tokenUnreadable = false;
    SecretStoreFailure::Cause tokenCause = SecretStoreFailure::Cause::other;
    // Absent when the controller has no engine.
    std::optional<Engine> engine;

    // The controller's own published values.
    bool removedNotice = false;
    bool pausedByPerson = false;
    bool waitingForNetwork = false;
    std::optional<QString> placeName;
    std::optional<QString> message;
    bool loginItemOn = false;
    bool loginItemNeedsApproval = false;
    bool onBattery = false;
    // The computer has a lid (it has a battery).
    bool hasLid = false;
    // The sleep to tell the person about, when there is one.
    std::optional<Date> sleptFrom;
    std::optional<Date> sleptTo;
};

} // namespace qv
