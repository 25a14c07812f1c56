#pragma once

#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "Platform/SystemLog.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace qv::test {

// A log channel that keeps its lines, for tests that check what was written.
class RecordingSystemLog : public SystemLog {
public:
    void write(const QString& text) override {
        const std::lock_guard lock(m_mutex);
        m_lines << text;
    }
    QStringList lines() const {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Puts a recording channel in place of the lifecycle log for its own lifetime.
class RecordedLifecycleLog {
public:
    RecordedLifecycleLog()
        : m_log(std::make_shared<RecordingSystemLog>())
        , m_replaced(MacLifecycleLog::replaceLogger(m_log)) {}
    ~RecordedLifecycleLog() { MacLifecycleLog::replaceLogger(m_replaced); }
    RecordedLifecycleLog(const RecordedLifecycleLog&) = delete;
    RecordedLifecycleLog& operator=(const RecordedLifecycleLog&) = delete;

    QStringList lines() const { return m_log->lines(); }

private:
    std::shared_ptr<RecordingSystemLog> m_log;
    std::shared_ptr<SystemLog> m_replaced;
};

} // namespace qv::test
