/*
 * Checks that the journal log hands subsystem, category and text to its sender unchanged and
 * writes a fallback line only when the sender fails, and that the lifecycle log keeps one logger
 * which a test can swap out and put back.
 */
#include "MacMonitor/Sources/Services/MacLifecycleLog.h"
#include "Platform/Linux/JournalSystemLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qv;

namespace {

struct Sent {
    QString subsystem;
    QString category;
    QString text;
};

QByteArray readAll(std::FILE* file) {
    // The file was written through the same handle, so it must be read again from the start.
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    while (const auto count = std::fread(buffer, 1, sizeof buffer, file)) {
        bytes.append(buffer, static_cast<qsizetype>(count));
    }
    return bytes;
}

class RecordingLog : public SystemLog {
public:
    void write(const QString& text) override { lines.push_back(text); }
    std::vector<QString> lines;
};

} // namespace

TEST(JournalSystemLog, WritesToTheJournalAndFallsBackToStandardErrorWhenItRefuses) {
    // 0 stands for the journal taking the entry and -ENOENT for it refusing; only the refusal
    // should reach the fallback file, as "subsystem [category] text" and a newline.
    for (const int journalAnswer : {0, -ENOENT}) {
        SCOPED_TRACE(journalAnswer);
        std::vector<Sent> sent;
        std::FILE* fallback = std::tmpfile();
        ASSERT_NE(fallback, nullptr);
        JournalSystemLog log(
            QStringLiteral("com.Quorvale.Orlenta.MacMonitor"), QStringLiteral("Lifecycle"),
            [&](const QString& subsystem, const QString& category, const QString& text) {
                sent.push_back({subsystem, category, text});
                return journalAnswer;
            },
            fallback);

        // The percent signs and %s %n check that the text travels as data and not as a format
        // string, both to the journal and to the fallback.
        log.write(QStringLiteral("monitor running: paired true, 100% %s %n"));

        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].subsystem, QStringLiteral("com.Quorvale.Orlenta.MacMonitor"));
        EXPECT_EQ(sent[0].category, QStringLiteral("Lifecycle"));
        EXPECT_EQ(sent[0].text, QStringLiteral("monitor running: paired true, 100% %s %n"));
        const QByteArray expected =
            journalAnswer == 0
                ? QByteArray()
                : QByteArray("com.Quorvale.Orlenta.MacMonitor [Lifecycle] monitor running: paired true, "
                             "100% %s %n\n");
        EXPECT_EQ(readAll(fallback), expected);
        std::fclose(fallback);
    }
}

TEST(MacLifecycleLog, NotesGoToTheOneLogger) {
    EXPECT_EQ(MacLifecycleLog::subsystem, QStringLiteral("com.Quorvale.Orlenta.MacMonitor"));
    EXPECT_EQ(MacLifecycleLog::category, QStringLiteral("Lifecycle"));
    const auto live = MacLifecycleLog::logger();
    EXPECT_EQ(MacLifecycleLog::logger(), live) << "created once";

    auto recording = std::make_shared<RecordingLog>();
    const auto previous = MacLifecycleLog::replaceLogger(recording);
    MacLifecycleLog::note(QStringLiteral("system event willSleep; paired true, paused false"));
    // Putting the previous logger back keeps the recording one from catching notes written by
    // later tests.
    MacLifecycleLog::replaceLogger(previous);

    EXPECT_EQ(recording->lines,
              std::vector<QString>{QStringLiteral("system event willSleep; paired true, paused false")});
}
