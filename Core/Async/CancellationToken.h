#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

class CancellationToken;

// Keeps one cancel callback registered; unregisters it when destroyed or reset. Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    ~CancellationRegistration();
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    // Unregisters the callback; after this it is never called. Safe to call from inside the callback.
    void reset();

private:
    friend class CancellationToken;
    struct State;
    CancellationRegistration(std::weak_ptr<State> state, std::uint64_t id);

    std::weak_ptr<State> m_state;
    std::uint64_t m_id = 0;
};

// Cooperative cancellation shared by every copy: copies are cheap and see the same state. Cancelling
// is final. Code that may be cancelled checks `isCancelled()` where it can stop, and waits that a
// cancel must end (sleeps, shared completions) register a callback with `onCancel`.
class CancellationToken {
public:
    // A fresh token that is not cancelled.
    CancellationToken();

    // Marks the token cancelled and runs every registered callback once, on the calling thread,
    // before returning. Later calls do nothing.
    void cancel() const;
    bool isCancelled() const;

    // Registers `callback` to run once when the token is cancelled. When it already is, the callback
    // runs at once, before this returns. Callbacks must not block; a wake-up they cause must go
    // through the loop (the toolkit's waits post their resumption).
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

    // True when both name the same shared state.
    bool operator==(const CancellationToken& other) const { return m_state == other.m_state; }

private:
    using State = CancellationRegistration::State;
    std::shared_ptr<State> m_state;
};

} // namespace qv
