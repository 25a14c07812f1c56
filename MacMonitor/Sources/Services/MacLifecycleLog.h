#pragma once

#include <QString>

#include <memory>

namespace qv {

class SystemLog;

// The log channel of the application's lifecycle lines: subsystem "com.Quorvale.Orlenta.MacMonitor",
// category "Lifecycle", default level, every text visible in full.
class MacLifecycleLog {
public:
    MacLifecycleLog() = delete;

    static const QString subsystem;
    static const QString category;

    // The channel, created on first use (the system journal, else standard error).
    static std::shared_ptr<SystemLog> logger();
    // Writes `text` as one entry.
    static void note(const QString& text);

    // Puts `log` in place of the channel (tests); returns the one it replaces.
    static std::shared_ptr<SystemLog> replaceLogger(std::shared_ptr<SystemLog> log);
};

} // namespace qv
