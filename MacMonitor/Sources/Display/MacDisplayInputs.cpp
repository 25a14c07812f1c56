/*
 * Copies each of the engine's published values into a plain Engine snapshot, so display code can
 * be worked out and tested without a live engine.
 */
#include "MacMonitor/Sources/Display/MacDisplayInputs.h"

#include "Core/Monitoring/Engine/MonitorEngine.h"

namespace qv {

MacDisplayInputs::Engine MacDisplayInputs::Engine::of(const MonitorEngine& engine) {
    Engine values;
    // Each value is read once, here; a later change in the engine needs a fresh snapshot.
    values.phase = engine.phase().value();
    values.isAway = engine.isAway().value();
    values.isPlaceUnsure = engine.isPlaceUnsure().value();
    values.waitingForConfirmation = engine.waitingForConfirmation().value();
    values.lastReadingAt = engine.lastReadingAt().value();
    values.lastReading = engine.lastReading().value();
    values.savedReadingCount = engine.savedReadingCount().value();
    values.update = engine.update().value();
    return values;
}

} // namespace qv
