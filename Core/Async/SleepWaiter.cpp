#include "Core/Async/SleepWaiter.h"

#include "Core/Async/PostedWork.h"

#include <utility>

namespace qv::detail {

bool SleepWaiter::finish(bool slept) {
    if (m_finished) {
        return false;
    }
    m_finished = true;
    m_slept = slept;
    m_registration.reset();
    if (auto disarm = std::exchange(m_disarm, {})) {
        disarm();
    }
    if (auto coroutine = std::exchange(m_coroutine, {})) {
        // The awaiter in the suspended frame keeps this state alive until the coroutine resumes.
        resumeFromLoop(coroutine);
    }
    return true;
}

void SleepWaiter::watch(const CancellationToken& cancel) {
    std::weak_ptr<SleepWaiter> weak = weak_from_this();
    m_registration = cancel.onCancel([weak] {
        if (auto waiter = weak.lock()) {
            waiter->finish(false);
        }
    });
}

} // namespace qv::detail
