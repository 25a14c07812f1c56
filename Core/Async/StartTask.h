#pragma once

#include "Core/Async/PostedWork.h"
#include "Core/Async/SharedCompletion.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

// What the starter of a task keeps: whether it has ended, and a way to wait for that.
class TaskHandle {
public:
    bool isFinished() const { return m_finished.isSet(); }
    // Awaitable: resumes (through the loop) once the task's coroutine has returned.
    SharedCompletion<> finished() const { return m_finished; }

private:
    template <typename Body>
    friend TaskHandle startTask(Body&& body);
    SharedCompletion<> m_finished;
};

namespace detail {

// Owns the body for the whole run: a lambda coroutine's captures live in the lambda object, not in
// its frame, so the lambda must outlive the coroutine. Taking it by value puts it in this frame.
template <typename Body>
QCoro::Task<> runStartedTask(Body body, SharedCompletion<> finished) {
    try {
        co_await std::invoke(body);
    } catch (const std::exception& error) {
        qFatal("a started task ended with an exception: %s", error.what());
    } catch (...) {
        qFatal("a started task ended with an exception");
    }
    finished.set();
}

} // namespace detail

// Starts a task: `body` is a callable returning a QCoro::Task. The call is posted to the loop, so no
// part of the task runs inside the caller; the coroutine then runs detached until it returns, and
// nothing destroys its frame from outside. This is the one way the program starts a coroutine that
// nobody awaits. Objects the task works on must be kept alive or checked by the task itself
// (a QPointer or weak_ptr looked at after each await). Errors are values: an exception escaping a
// task is a programming error and ends the program loudly.
template <typename Body>
TaskHandle startTask(Body&& body) {
    using Stored = std::decay_t<Body>;
    static_assert(std::is_invocable_v<Stored&>, "startTask takes a callable without arguments");
    TaskHandle handle;
    // Held by a shared pointer so a move-only body fits into the posted (copyable) function.
    auto stored = std::make_shared<Stored>(std::forward<Body>(body));
    postToLoop([stored, finished = handle.m_finished] {
        // Dropping the returned task detaches it: QCoro's task frees a frame that is still
        // running only when that frame returns.
        detail::runStartedTask(std::move(*stored), finished);
    });
    return handle;
}

} // namespace qv
