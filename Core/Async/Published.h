#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// A subscription to a published value or a change notification. Dropping it (or calling cancel)
// ends the subscription: its callback is never called again, even when the drop happens inside a
// notification. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel)) {}
    ~Subscription() { cancel(); }
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, {})) {
            cancel();
        }
    }

private:
    std::function<void()> m_cancel;
};

// A list of callbacks called in the order they subscribed. A callback may subscribe or cancel
// others (or itself) while it runs: the ones cancelled are skipped, the ones added wait for the next
// notification. Single-threaded: the owner's thread only.
template <typename... Args>
class Observers {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void(Args...)>> callback;
    };
    struct State {
        std::uint64_t nextId = 1;
        std::vector<Entry> entries;
    };

public:
    Observers()
        : m_state(std::make_shared<State>()) {}
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;

    [[nodiscard]] Subscription subscribe(std::function<void(Args...)> callback) {
        const auto id = m_state->nextId++;
        m_state->entries.push_back({id, std::make_shared<std::function<void(Args...)>>(std::move(callback))});
        return Subscription([weak = std::weak_ptr<State>(m_state), id] {
            if (auto state = weak.lock()) {
                std::erase_if(state->entries, [id](const Entry& entry) { return entry.id == id; });
            }
        });
    }

    void notify(const Args&... args) const {
        // Keeps the state alive should a callback destroy the owner.
        const auto state = m_state;
        const auto snapshot = state->entries;
        for (const auto& entry : snapshot) {
            const bool stillSubscribed = std::any_of(state->entries.begin(), state->entries.end(),
                                                     [&](const Entry& e) { return e.id == entry.id; });
            if (stillSubscribed) {
                (*entry.callback)(args...);
            }
        }
    }

    std::size_t count() const { return m_state->entries.size(); }

private:
    std::shared_ptr<State> m_state;
};

// A value that tells its subscribers about every assignment. A new subscriber receives the current
// value at once and then each value assigned after, equal or not. `willChange` (when given) runs
// before each assignment, for an owner that tells its own observers that something is about to
// change. Single-threaded.
template <typename T>
class Published {
public:
    explicit Published(T initial, std::function<void()> willChange = {})
        : m_value(std::move(initial))
        , m_willChange(std::move(willChange)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> callback) const {
        callback(m_value);
        return m_observers.subscribe(std::move(callback));
    }

    // Assigns and tells every subscriber, after the value has changed.
    void set(T value) {
        if (m_willChange) {
            m_willChange();
        }
        m_value = std::move(value);
        // A copy, so a subscriber that assigns again does not change what later ones receive.
        const T current = m_value;
        m_observers.notify(current);
    }

private:
    T m_value;
    std::function<void()> m_willChange;
    mutable Observers<T> m_observers;
};

} // namespace qv
