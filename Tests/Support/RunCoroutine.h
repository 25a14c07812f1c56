#pragma once

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

namespace qv::test {

namespace detail {

template <typename T>
struct RunState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    bool finished = false;
    QEventLoop* loop = nullptr;
};

// Takes the state by shared pointer, so a task that finishes after the caller gave up on it writes
// into memory that is still alive.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->result = true;
    } else {
        state->result.emplace(co_await std::move(task));
    }
    state->finished = true;
    if (state->loop) {
        state->loop->quit();
    }
}

} // namespace detail

// Runs `task` to completion on the current thread's event loop, for at most `limit`. Returns the
// task's value (true for a task without one), or nothing after a test failure when the limit
// passed first. A task that is still suspended at the limit is abandoned, never destroyed.
template <typename T>
auto runCoroutine(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
    -> std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> {
    auto state = std::make_shared<detail::RunState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->finished) {
        bool timedOut = false;
        QTimer limitTimer;
        limitTimer.setSingleShot(true);
        limitTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limitTimer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        limitTimer.start(limit);
        loop.exec();
        if (timedOut && !state->finished) {
            ADD_FAILURE() << "coroutine did not finish within " << limit.count() << " ms";
        }
    }
    state->loop = nullptr;
    if (!state->finished) {
        // Keep the driver's frame alive: destroying a suspended coroutine from outside is never safe.
        new QCoro::Task<>(std::move(driver));
        return {};
    }
    return std::move(state->result);
}

} // namespace qv::test
