#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace qv {

// The running copies of an application, by bundle identifier, and the means to end them.
class RunningCopies {
public:
    virtual ~RunningCopies() = default;

    // Process identifiers of this user's processes whose program is the executable of a bundle
    // with the identifier `bundleID`.
    virtual QList<qint64> list(const QString& bundleID) = 0;
    // Asks a copy to quit (its orderly quit path).
    virtual void terminate(qint64 pid) = 0;
    // Ends a copy at once.
    virtual void forceTerminate(qint64 pid) = 0;
    // Whether the process still runs: it exists (even when it may not be signalled) and has not
    // ended.
    virtual bool isRunning(qint64 pid) = 0;
};

// Running copies found in /proc; terminate is SIGTERM, force is SIGKILL.
class ProcRunningCopies : public RunningCopies {
public:
    QList<qint64> list(const QString& bundleID) override;
    void terminate(qint64 pid) override;
    void forceTerminate(qint64 pid) override;
    bool isRunning(qint64 pid) override;

    // The bundle folder of process `pid`'s program (as the program's path is now); absent when the
    // process is gone, belongs to another user or does not run from a bundle.
    static std::optional<QString> bundleOf(qint64 pid);
};

} // namespace qv
