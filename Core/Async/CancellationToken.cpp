/*
 * Copies of a token share one state: an atomic cancelled flag and a mutex-guarded map of callbacks
 * keyed by increasing ids. onCancel adds a callback and returns a registration that holds a weak
 * pointer and the id. cancel sets the flag once, swaps the whole map out under the lock and runs
 * the callbacks after releasing it. A registration removes its entry on reset or destruction, and
 * does nothing once the state is gone.
 */
#include "Core/Async/CancellationToken.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qv {

// Ids start at 1 because 0 marks an empty registration.
struct CancellationRegistration::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancellationRegistration::CancellationRegistration(std::weak_ptr<State> state, std::uint64_t id)
    : m_state(std::move(state))
    , m_id(id) {
}

CancellationRegistration::~CancellationRegistration() {
    reset();
}

// The source is left with id 0, so its destructor removes nothing.
CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0)) {
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancellationRegistration::reset() {
    const auto id = std::exchange(m_id, 0);
    auto state = std::exchange(m_state, {}).lock();
    if (id == 0 || !state) {
        return;
    }
    std::function<void()> removed;
    {
        std::lock_guard lock(state->mutex);
        if (auto found = state->callbacks.find(id); found != state->callbacks.end()) {
            // Destroyed outside the lock: the callback may own objects whose destructors register.
            removed = std::move(found->second);
            state->callbacks.erase(found);
        }
    }
}

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>()) {
}

void CancellationToken::cancel() const {
    // Callbacks run outside the lock, so they may call onCancel or reset without deadlock.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true)) {
            return;
        }
        callbacks.swap(m_state->callbacks);
    }
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

bool CancellationToken::isCancelled() const {
    return m_state->cancelled.load();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(m_state->mutex);
        // The flag is checked under the same mutex cancel takes. A callback either lands in the
        // map before the swap or sees the flag set and runs below; it is never lost.
        if (!m_state->cancelled.load()) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    callback();
    return {};
}

} // namespace qv
