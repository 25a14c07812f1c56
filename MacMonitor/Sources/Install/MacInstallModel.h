#pragma once

#include "Core/Async/Published.h"
#include "MacMonitor/Sources/Install/MacInstallOutcome.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

class FileBrowser;
class MonitorScheduler;

// The state behind the install window: whether an install was tried, runs, or failed, and the one
// request at a time that asks the install helper to install and open this application. On success
// the process leaves; on failure the window shows why and offers to try again. Main thread only.
class MacInstallModel : public QObject {
public:
    // What one install request came to, and the copy that was opened.
    struct Result {
        MacInstallOutcome outcome = MacInstallOutcome::failed;
        std::optional<QString> path;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // What the window shows. Two states are equal when their kinds are, and for `failed` their
    // outcomes too.
    class State {
    public:
        enum class Kind {
            // Nothing tried yet: the install button is offered.
            ready,
            // A request is under way.
            installing,
            // The last request failed; the window says why and offers to try again.
            failed,
        };

        static State ready() { return State(Kind::ready, MacInstallOutcome::failed); }
        static State installing() { return State(Kind::installing, MacInstallOutcome::failed); }
        static State failed(MacInstallOutcome outcome) { return State(Kind::failed, outcome); }

        Kind kind() const { return m_kind; }
        // The outcome of a failed request; absent in the other states.
        std::optional<MacInstallOutcome> outcome() const {
            return m_kind == Kind::failed ? std::optional(m_outcome) : std::nullopt;
        }

        friend bool operator==(const State& a, const State& b) {
            return a.outcome() == b.outcome() && a.m_kind == b.m_kind;
        }

    private:
        State(Kind kind, MacInstallOutcome outcome)
            : m_kind(kind)
            , m_outcome(outcome) {}
        Kind m_kind;
        MacInstallOutcome m_outcome;
    };

    // The install step: one request, its result handed back on the main thread.
    using Run = std::function<QCoro::Task<Result>()>;
    // What happens after a successful install.
    using Leave = std::function<void()>;

    // The helper's own limit for one install request, in seconds.
    static constexpr double installTimeoutSeconds = 55;
    // The longest wait for `run`, in seconds.
    static constexpr double defaultLimitSeconds = 60;

    // State `ready`; `run` asks the install helper of this application's bundle; `leave` writes the
    // lifecycle line "install copy: done, this copy leaves" and ends the process with status 0.
    // Waits are measured on `scheduler` (the live one when none is given).
    explicit MacInstallModel(std::shared_ptr<MonitorScheduler> scheduler = {}, QObject* parent = nullptr);

    const Published<State>& state() const { return m_state; }

    void setRun(Run run) { m_run = std::move(run); }
    void setLeave(Leave leave) { m_leave = std::move(leave); }
    double limit() const { return m_limit; }
    void setLimit(double seconds) { m_limit = seconds; }

    // Starts one install request unless one is under way. On `installed` or `openedInstalled` it
    // calls `leave` (the state stays `installing`); otherwise the state becomes `failed(outcome)`.
    void installAndOpen();

    // The failure line for `outcome`: the text of "install.failed" for `failed`, of
    // "install.failed.old" for every other outcome.
    static QString words(MacInstallOutcome outcome);

    // Shows the installed application in the system Applications folder in the file browser, or
    // that folder when no copy is there.
    static void showApplications();
    static void showApplications(FileBrowser& browser, const QString& applicationsFolder);

    // The result of `operation`, or at `limitSeconds` the time-out result (`oldCopyInTheWay`, no
    // path). The operation is not stopped at the limit; its late result is dropped.
    static QCoro::Task<Result> atMost(std::shared_ptr<MonitorScheduler> scheduler, double limitSeconds,
                                      Run operation);
    static Result timedOut() { return {MacInstallOutcome::oldCopyInTheWay, std::nullopt}; }

private:
    std::shared_ptr<MonitorScheduler> m_scheduler;
    Published<State> m_state{State::ready()};
    Run m_run;
    Leave m_leave;
    double m_limit = defaultLimitSeconds;
};

} // namespace qv
