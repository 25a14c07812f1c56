#pragma once

#include "Core/Async/CancellationToken.h"

#include <coroutine>
#include <functional>
#include <memory>

namespace qv::detail {

// The shared state of one sleep of a scheduler: ends once, by its time or by a cancel, and then
// resumes the sleeping coroutine through the loop. The scheduler that armed it and the cancel
// callback hold it only as long as they need; the sleeping coroutine's awaiter owns it.
class SleepWaiter : public std::enable_shared_from_this<SleepWaiter> {
public:
    // Ends the sleep with `slept` (true: the time passed; false: cancelled). Runs the disarm
    // function, then schedules the coroutine's resumption. Returns false when it had ended already.
    bool finish(bool slept);
    bool isFinished() const { return m_finished; }

    // Watches `cancel`: a cancel ends the sleep with false. Call once, after creation.
    void watch(const CancellationToken& cancel);
    // Called once when the sleep ends, before the coroutine resumes (stops a timer).
    void setDisarm(std::function<void()> disarm) { m_disarm = std::move(disarm); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SleepWaiter> waiter)
            : m_waiter(std::move(waiter)) {}
        bool await_ready() const noexcept { return m_waiter->m_finished; }
        void await_suspend(std::coroutine_handle<> coroutine) { m_waiter->m_coroutine = coroutine; }
        bool await_resume() const noexcept { return m_waiter->m_slept; }

    private:
        std::shared_ptr<SleepWaiter> m_waiter;
    };
    Awaiter operator co_await() { return Awaiter(shared_from_this()); }

private:
    bool m_finished = false;
    bool m_slept = false;
    std::coroutine_handle<> m_coroutine;
    std::function<void()> m_disarm;
    CancellationRegistration m_registration;
};

} // namespace qv::detail
