#pragma once

#include <QObject>

#include <coroutine>
#include <cstddef>
#include <functional>

namespace qv {

// Runs `work` later on the thread of `context` (the application object when none is given), as one
// item of the event loop's posted work, never inside the caller. Safe to call from any thread. When
// `context` is destroyed first, the work is dropped. Every wake-up of the coroutine toolkit goes
// through here, so a coroutine only ever resumes from the loop and work interleaves only at awaits.
void postToLoop(std::function<void()> work, QObject* context = nullptr);

// Resumes a suspended coroutine from the loop of the application object's thread.
void resumeFromLoop(std::coroutine_handle<> coroutine);

// How many items posted with postToLoop have neither run nor been dropped yet. The virtual-time
// scheduler uses it to run posted work until none is left.
std::size_t pendingPostedWork();

} // namespace qv
