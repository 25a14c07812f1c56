#pragma once

#include <functional>
#include <mutex>

namespace qv {

// Answers a pending quit request once: whichever of the closing message and its time limit calls
// `send()` first lets the quit go on, and later calls do nothing.
class QuitAnswer {
public:
    // `reply` runs on the main thread's loop, posted by the first `send()`.
    explicit QuitAnswer(std::function<void()> reply);

    // Safe to call from any thread.
    void send();
    bool isSent() const;

private:
    mutable std::mutex m_lock;
    bool m_sent = false;
    std::function<void()> m_reply;
};

} // namespace qv
