#pragma once

#include "Core/Async/PostedWork.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

// A result that is set once and that any number of coroutines may await. Copies share one state.
// Every coroutine suspended on it resumes through the loop after `set`, each in the order it began
// to wait; awaiting after `set` returns at once with the value. Main thread only.
template <typename T = void>
class SharedCompletion {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State {
        std::optional<Stored> value;
        std::vector<std::coroutine_handle<>> waiting;
    };

public:
    SharedCompletion()
        : m_state(std::make_shared<State>()) {}

    // Sets the result and schedules every waiting coroutine. Returns false, changing nothing, when
    // it was set already.
    template <typename... Args>
    bool set(Args&&... args) const {
        if (m_state->value) {
            return false;
        }
        if constexpr (std::is_void_v<T>) {
            static_assert(sizeof...(Args) == 0, "a completion without a value is set without arguments");
            m_state->value.emplace(true);
        } else {
            m_state->value.emplace(std::forward<Args>(args)...);
        }
        for (auto coroutine : std::exchange(m_state->waiting, {})) {
            resumeFromLoop(coroutine);
        }
        return true;
    }

    bool isSet() const { return m_state->value.has_value(); }

    // The value once set (a copy); absent before.
    template <typename U = T>
    requires(!std::is_void_v<U>) std::optional<U> value()
    const { return m_state->value; }

    // How many coroutines wait for it now.
    std::size_t waitingCount() const { return m_state->waiting.size(); }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> coroutine) { m_state->waiting.push_back(coroutine); }
        auto await_resume() const {
            if constexpr (!std::is_void_v<T>) {
                return *m_state->value;
            }
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace qv
