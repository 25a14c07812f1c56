/*
 * Keeps one process-wide logger behind a mutex. It is created lazily as a journal log with the
 * lifecycle subsystem and category, and tests can swap it out.
 */
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"

#include "Platform/Linux/JournalSystemLog.h"

#include <mutex>

namespace qv {

namespace {

// Function-local statics are initialised on first use, so they are ready even when called during
// another unit's static initialisation.
std::mutex& loggerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SystemLog>& currentLogger() {
    static std::shared_ptr<SystemLog> log;
    return log;
}

} // namespace

const QString MacLifecycleLog::subsystem = QStringLiteral("com.Quorvale.Orlenta.MacMonitor");
const QString MacLifecycleLog::category = QStringLiteral("Lifecycle");

std::shared_ptr<SystemLog> MacLifecycleLog::logger() {
    const std::lock_guard lock(loggerMutex());
    auto& log = currentLogger();
    // After replaceLogger(nullptr), the next call here creates a fresh journal log.
    if (!log) {
        log = std::make_shared<JournalSystemLog>(subsystem, category);
    }
    return log;
}

void MacLifecycleLog::note(const QString& text) {
    // The temporary shared_ptr keeps the logger alive for the whole write, even if another thread
    // replaces it meanwhile.
    logger()->write(text);
}

std::shared_ptr<SystemLog> MacLifecycleLog::replaceLogger(std::shared_ptr<SystemLog> log) {
    const std::lock_guard lock(loggerMutex());
    return std::exchange(currentLogger(), std::move(log));
}

} // namespace qv
