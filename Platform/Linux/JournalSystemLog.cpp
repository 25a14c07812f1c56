#include "Platform/Linux/JournalSystemLog.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <sys/syslog.h>
#include <unistd.h>

namespace qv {

int JournalSystemLog::sendToJournal(const QString& subsystem, const QString& category, const QString& text) {
    // sd_journal_send reports success when no journal runs (its socket is missing) and drops the
    // entry; the caller then writes to its fallback instead.
    if (::access("/run/systemd/journal/socket", F_OK) != 0) {
        return -ENOENT;
    }
    const QByteArray identifier = subsystem.toUtf8();
    const QByteArray categoryBytes = category.toUtf8();
    const QByteArray message = text.toUtf8();
    // Every value goes through "%s", so text that looks like a format stays text.
    return sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", LOG_NOTICE,
                           "SYSLOG_IDENTIFIER=%s", identifier.constData(), "QV_SUBSYSTEM=%s",
                           identifier.constData(), "QV_CATEGORY=%s", categoryBytes.constData(), nullptr);
}

JournalSystemLog::JournalSystemLog(QString subsystem, QString category, JournalSender journal,
                                   std::FILE* fallback)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
    , m_journal(std::move(journal))
    , m_fallback(fallback) {
}

void JournalSystemLog::write(const QString& text) {
    if (m_journal && m_journal(m_subsystem, m_category, text) >= 0) {
        return;
    }
    if (!m_fallback) {
        return;
    }
    const QByteArray line =
        (m_subsystem + QStringLiteral(" [") + m_category + QStringLiteral("] ") + text + u'\n').toUtf8();
    // One write call per line, so lines from several threads do not interleave.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), m_fallback);
    std::fflush(m_fallback);
}

} // namespace qv
