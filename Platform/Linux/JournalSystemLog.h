#pragma once

#include "Platform/SystemLog.h"

#include <QString>

#include <cstdio>
#include <functional>

namespace qv {

// A log channel written to the systemd journal: the subsystem is the entry's SYSLOG_IDENTIFIER and
// QV_SUBSYSTEM, the category its QV_CATEGORY field, at priority "notice". When the journal cannot
// take an entry (journald not running), the line goes to standard error as
// "<subsystem> [<category>] <text>" instead.
class JournalSystemLog : public SystemLog {
public:
    // Sends one entry; returns 0 or a negative errno like sd_journal_send.
    using JournalSender =
        std::function<int(const QString& subsystem, const QString& category, const QString& text)>;

    // The journal of this machine.
    static int sendToJournal(const QString& subsystem, const QString& category, const QString& text);

    JournalSystemLog(QString subsystem, QString category,
                     JournalSender journal = &JournalSystemLog::sendToJournal, std::FILE* fallback = stderr);

    void write(const QString& text) override;

private:
    QString m_subsystem;
    QString m_category;
    JournalSender m_journal;
    std::FILE* m_fallback;
};

} // namespace qv
