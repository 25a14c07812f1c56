#pragma once

#include "Core/Async/MonitorScheduler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace qv {

namespace detail {
class SleepWaiter;
}

// A scheduler for tests whose time moves only when the test moves it. Sleeps end in the order of
// their wake instants (ties in the order they began), each one at its own instant, instantly in real
// time. A woken coroutine resumes through posted loop work like a live one, and all posted work is
// run before the next sleep ends, so the program interleaves only at awaits as it does live.
//
// Drive it from the test body (not from inside a coroutine): advance, advanceTo and runUntilIdle
// run the loop's posted work themselves.
class VirtualMonitorScheduler : public MonitorScheduler {
public:
    // Called with the new instant and the step each time virtual time moves, before any coroutine
    // runs at that instant: a test clock follows virtual time by adding the step.
    using TimeObserver = std::function<void(MonotonicInstant now, MonotonicDuration step)>;

    explicit VirtualMonitorScheduler(MonotonicInstant start = MonotonicInstant{});
    ~VirtualMonitorScheduler() override;

    MonotonicInstant now() const override;
    QCoro::Task<bool> sleep(MonotonicDuration duration, CancellationToken cancel) override;

    // Moves virtual time forward by `step` (nothing for a step of zero or less), ending every sleep
    // due on the way at its own instant, then runs until idle at the new instant.
    void advance(MonotonicDuration step);
    // Moves virtual time to `instant` (never backwards) the same way.
    void advanceTo(MonotonicInstant instant);
    // Runs posted work and ends the sleeps due at the current instant until neither is left.
    // Returns false when work kept coming after a very large number of rounds (a busy loop).
    bool runUntilIdle();

    // When the earliest pending sleep ends; absent without pending sleeps.
    std::optional<MonotonicInstant> nextWake();
    // How many sleeps are pending.
    std::size_t pendingSleeps();

    void setTimeObserver(TimeObserver observer) { m_observer = std::move(observer); }

private:
    void moveTo(MonotonicInstant instant);
    void dropEnded();
    // Ends the earliest sleep due at or before `limit`. Returns false when there is none.
    bool wakeNextDueBy(MonotonicInstant limit);

    MonotonicInstant m_now;
    std::uint64_t m_nextOrder = 0;
    std::map<std::pair<MonotonicInstant, std::uint64_t>, std::shared_ptr<detail::SleepWaiter>> m_sleeps;
    TimeObserver m_observer;
};

} // namespace qv
