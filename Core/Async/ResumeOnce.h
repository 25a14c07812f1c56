#pragma once

#include "Core/Async/PostedWork.h"

#include <QObject>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

// Resumes one suspended coroutine exactly once, with the first of several racing values (an
// answer, a time limit, ...). Later values are dropped.
//
//   ResumeOnce<Result> once;
//   QTimer::singleShot(limit, context, [once]() mutable { once.resume(Result::timedOut()); });
//   startLookup([once](Result answer) mutable { once.resume(std::move(answer)); });
//   Result result = co_await once;
//
// Copies share one state, so callbacks capture it by value. `resume` may be called any number of
// times, from any thread, before or after the coroutine suspends. The coroutine always continues
// through the event loop of the thread that awaited, never inside the caller of `resume`: a reply
// callback that resumes the waiter may safely touch its own objects afterwards. Await at most once.
// The coroutine stays suspended until some `resume` comes, so every user must make sure one
// comes (typically a time limit).
template <typename T>
class ResumeOnce {
public:
    ResumeOnce()
        : m_state(std::make_shared<State>()) {}

    // Returns whether this value was the first, and so the one the coroutine receives.
    bool resume(T value) const {
        std::coroutine_handle<> waiter;
        QObject* receiver = nullptr;
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->value) {
                return false;
            }
            m_state->value.emplace(std::move(value));
            waiter = std::exchange(m_state->waiter, nullptr);
            receiver = std::exchange(m_state->receiver, nullptr);
        }
        if (waiter) {
            post(receiver, waiter);
        }
        return true;
    }

    // Whether no value has come yet.
    bool isArmed() const {
        const std::lock_guard lock(m_state->mutex);
        return !m_state->value;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<typename ResumeOnce::State> state)
            : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            // Made on the awaiting thread; the resumption is posted to it.
            auto* receiver = new QObject();
            {
                const std::lock_guard lock(m_state->mutex);
                if (!m_state->value) {
                    m_state->waiter = waiter;
                    m_state->receiver = receiver;
                    return;
                }
            }
            post(receiver, waiter);
        }
        T await_resume() { return std::move(*m_state->value); }

    private:
        std::shared_ptr<typename ResumeOnce::State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
        QObject* receiver = nullptr;
    };

    static void post(QObject* receiver, std::coroutine_handle<> waiter) {
        postToLoop(
            [receiver, waiter] {
                receiver->deleteLater();
                waiter.resume();
            },
            receiver);
    }

    std::shared_ptr<State> m_state;
};

} // namespace qv
