/*
 * Answers a pending quit at most once, from any thread, by posting the stored reply to the main
 * loop.
 */
#include "MacMonitor/Sources/Controller/QuitAnswer.h"

#include "Core/Async/PostedWork.h"

namespace qv {

QuitAnswer::QuitAnswer(std::function<void()> reply)
    : m_reply(std::move(reply)) {
}

void QuitAnswer::send() {
    {
        const std::lock_guard lock(m_lock);
        // std::exchange sets the flag and returns its old value, so only the first caller gets
        // past.
        if (std::exchange(m_sent, true)) {
            return;
        }
    }
    postToLoop(m_reply);
}

bool QuitAnswer::isSent() const {
    const std::lock_guard lock(m_lock);
    return m_sent;
}

} // namespace qv
